// The WLD editor's clean-up of the workspace and the synchronisation
// request dump (wld/wldeditor.h).
//
// Divisions, in order:
//   1. path keys and confinement to the WLD root
//   2. path lists and sets of models
//   3. erasing
//   4. the WLDEditor clean-up operations
//   5. the synchronisation request dump

#include "wld/wldeditor.h"

#include <winshim/path.h>
#include <winshim/syscall.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------
// 1. path keys and confinement to the WLD root
// ---------------------------------------------------------------------------

namespace {

// Whether path lies strictly below root and every folder between them is a
// real folder (no link, no ".." step), so erasing path touches nothing
// outside the root.
bool safelyBelowRoot(const xstring& root, const xstring& path) {
    std::string rest;
    if (!wldPathWithin(root.view(), path.view(), &rest) || rest.empty())
        return false;
    btkFSEntry folder(root.str());
    std::string component;
    for (std::size_t i = 0; i <= rest.size(); ++i) {
        if (i < rest.size() && !wldIsSeparator(rest[i])) {
            component += rest[i];
            continue;
        }
        if (component == "..")
            return false;
        const bool last = i == rest.size();
        if (!component.empty() && component != "." && !last) {
            folder /= component;
            if (!folder.IsDirectory())  // a link is not a folder here
                return false;
        }
        component.clear();
    }
    return true;
}

// Whether folder can be read and holds no entry: stops at the first entry,
// where a listing would read (and sort) the whole folder.
bool isEmptyFolder(const std::string& linuxFolder) {
    DIR* dir = winshim::sys::opendir(linuxFolder.c_str());
    if (!dir)
        return false;
    bool empty = true;
    while (const struct dirent* e = winshim::sys::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    winshim::sys::closedir(dir);
    return empty;
}

// The last step of both erasers: the folder a file was erased from goes
// too when that left it empty, the WLD root never. True when it is kept or
// went; rmdir leaves a folder that gained an entry meanwhile.
bool eraseFolderIfEmptied(const std::string& linuxFolder, bool isRoot) {
    return isRoot || !isEmptyFolder(linuxFolder) || winshim::sys::rmdir(linuxFolder.c_str()) == 0;
}

// Whether the eraser passes a path by: a sync-down's set-aside copies and
// journal belong to its roll-back, and the set holds what stays.
bool keptOrPrivate(const xrchandle<xstringdictionary>& set, const std::string& rel,
                   const xstring& path) {
    if (hasWldPrivateStep(rel))
        return true;
    const xstring key = wldPathKey(path);
    xstring kept;
    return set && !key.isNull() && set->find(key.c_str(), &kept);
}

}  // namespace

xstring wldPathKey(const xstring& path) {
    if (path.isNull())
        return path;
    const std::string_view text = path.view();
    std::string key;
    std::string component;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !wldIsSeparator(text[i])) {
            component += text[i];
            continue;
        }
        const bool leading = i < text.size() && key.empty() && component.empty() && i == 0;
        if (leading)
            key.push_back('/');
        else if (!component.empty() && component != ".") {
            if (!key.empty() && key.back() != '/')
                key.push_back('/');
            key.append(component);
        }
        component.clear();
    }
    return wldLowerCase(xstring(key));
}

// ---------------------------------------------------------------------------
// 2. path lists and sets of models
// ---------------------------------------------------------------------------

xrchandle<xstringsequence> mhvxWLDEditorImpl::collectContentPaths(
    xrchandle<CMDBModelAllContent_X12> all) {
    if (!all)
        return nullptr;
    const xrchandle<CMDBModel_X12> model = all->getModel();
    const xrchandle<CMDBContentSeq_X12> contents = all->getContents();
    xrchandle<xstringsequence> list;
    for (int i = 0; contents && i < contents->length(); ++i) {
        const xrchandle<CMDBModelOneContent_X12> pair(
            new CMDBModelOneContent_X12_i(model, contents->get(i)));
        const xstring path = mAdapter->contentPathOrEmpty(pair);
        if (path.isNull())
            continue;
        if (!list)
            list = xstringsequence::create();
        list->append(path);
    }
    return list;
}

void mhvxWLDEditorImpl::addPathsToSet(xrchandle<xstringdictionary> set,
                                      xrchandle<xstringsequence> paths) {
    for (int i = 0; set && paths && i < paths->length(); ++i) {
        const xstring key = wldPathKey(paths->get(i));
        if (!key.isNull())
            set->set(key.c_str(), key);
    }
}

void mhvxWLDEditorImpl::collectPathSet(xrchandle<xstringdictionary> set,
                                       xrchandle<CMDBModelAllContentSeq_X12> models) {
    for (int i = 0; models && i < models->length(); ++i)
        addPathsToSet(set, collectContentPaths(models->get(i)));
}

// ---------------------------------------------------------------------------
// 3. erasing
// ---------------------------------------------------------------------------

bool mhvxWLDEditorImpl::eraseListedFiles(xrchandle<xstringdictionary> set,
                                         xrchandle<xstringsequence> paths) {
    bool ok = true;
    for (int i = 0; paths && i < paths->length(); ++i) {
        const xstring path = paths->get(i);
        if (keptOrPrivate(set, path.isText() ? path.str() : std::string(), path))
            continue;
        if (!eraseWorkspaceFile(path))
            ok = false;
    }
    return ok;
}

bool mhvxWLDEditorImpl::eraseWorkspaceFile(const xstring& path) {
    if (!path.isText() || path.view().empty())
        return true;
    const btkFSEntry entry(path.str());
    if (!entry.Exists())
        return true;
    const xstring root = mAdapter->getCachedPath();
    // Names come from the host and the content records: only what lies
    // below the root, reached through real folders, is erased here.
    if (!safelyBelowRoot(root, path))
        return false;
    if (!entry.Erase())
        return false;
    const btkFSEntry parent = entry.GetHead();
    return eraseFolderIfEmptied(winshim::toLinuxPath(parent.GetPath()),
                                wldPathKey(xstring(parent.GetPath())) == wldPathKey(root));
}

bool mhvxWLDEditorImpl::eraseLinuxFile(const std::string& linux, const std::string& linuxRoot) {
    if (winshim::sys::unlink(linux.c_str()) != 0 && errno != ENOENT)
        return false;
    const std::string parent = linux.substr(0, linux.size() - btkPathTail(linux, "/").size() - 1);
    return eraseFolderIfEmptied(parent, parent == linuxRoot);
}

// ---------------------------------------------------------------------------
// 4. the WLDEditor clean-up operations
// ---------------------------------------------------------------------------

namespace {

// Every file and link below a Linux folder, by its Linux path and its
// workspace text (text: the folder's); folders are entered, links never.
void listLinuxFiles(const std::string& folder, const std::string& text,
                    std::vector<std::pair<std::string, std::string>>& out) {
    DIR* dir = winshim::sys::opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> names;
    while (const struct dirent* e = winshim::sys::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    winshim::sys::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string linux = folder + "/" + name;
        struct ::stat st;
        if (winshim::sys::lstat(linux.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            listLinuxFiles(linux, text + "/" + name, out);
        else
            out.emplace_back(linux, text + "/" + name);
    }
}

}  // namespace

unsigned char mhvxWLDEditorImpl::removeFilesNotInModels(
    xrchandle<CMDBModelAllContentSeq_X12> models) {
    auto scope = mAdapter->logScope();
    mAdapter->recoverWorkspace();
    const xrchandle<xstringdictionary> set(xstringdictionary::create());
    collectPathSet(set, models);
    // The files are listed and erased by their Linux names, not through
    // wldDirectoryFiles and eraseWorkspaceFile, which read the workspace
    // way: a name holding a backslash is one file here, never a path.
    const xstring root = mAdapter->wldRootPath(false);
    const std::string linuxRoot = root.isText() ? winshim::toLinuxPath(root.str()) : std::string();
    if (linuxRoot.empty())
        return true;
    std::vector<std::pair<std::string, std::string>> files;
    listLinuxFiles(linuxRoot, root.str(), files);
    bool ok = true;
    for (const auto& [linux, text] : files)
        if (!keptOrPrivate(set, linux.substr(linuxRoot.size()), xstring(text)) &&
            !eraseLinuxFile(linux, linuxRoot))
            ok = false;
    return ok;
}

unsigned char mhvxWLDEditorImpl::removeFilesOfModels(xrchandle<CMDBModelAllContentSeq_X12> models) {
    auto scope = mAdapter->logScope();
    const xrchandle<xstringsequence> list(xstringsequence::create());
    for (int i = 0; models && i < models->length(); ++i) {
        const xrchandle<xstringsequence> paths = collectContentPaths(models->get(i));
        for (int j = 0; paths && j < paths->length(); ++j)
            list->append(paths->get(j));
    }
    return eraseListedFiles(nullptr, list);
}

unsigned char mhvxWLDEditorImpl::removeWLDDirectory() {
    auto scope = mAdapter->logScope();
    const btkFSEntry root(mAdapter->wldRootPath(false).str());
    bool ok = true;
    const btkFSList listing(root, "*");
    for (int i = 0; i < listing.GetCount(); ++i)
        if (!listing[i].Erase())  // a folder with its content; a link, never what it leads to
            ok = false;
    if (!root.Erase())
        return false;
    mAdapter->clearCachedRoot();
    return ok;
}

// ---------------------------------------------------------------------------
// 5. the synchronisation request dump
// ---------------------------------------------------------------------------

void dumpSyncUpModel(xrchandle<CMSyncUpModel_X12> model, const xstring& indent) {
    btkOStream* out = wldDetailStream();
    if (!out)
        return;
    if (!model) {
        *out << indent.str() << "nil" << endl;
        return;
    }
    const std::string p = indent.str() + "    ";
    *out << p << "syncUpModel::model= " << endl;
    dumpModelContent(model->getModel(), xstring(p));
    const xstring editable = model->getDBPath_EditableFile();
    *out << p
         << "DBPath_EditableFile= " << (editable.isNull() ? std::string("nil") : editable.str())
         << endl;
    *out << p << "syncUpModel::contentItem= " << endl;
    dumpContentItem(model->getAppContent(), xstring(p));
}
