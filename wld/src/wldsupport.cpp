// Shared WLD routines (wld/wldsupport.h).
//
// Divisions, in order:
//   1. names and tokens
//   2. paths and the WLD boundary
//   3. predicates
//   4. member paths, gathering and listing
//   5. logging and dumps

#include "wld/wldsupport.h"

#include <coretools/casemap.h>

#include <string>

// Expands content name templates, compares and splits workspace paths, classifies contents and
// models, lists folders and writes indented dumps to the log. A content's name travels from
// expandModelContentName through expandContentName to expandNameTemplate, which weighs it against
// two token strings built once; apart from those, the functions keep nothing between calls. The
// path tests accept both slash styles through the separator check here, except where a function
// names the backslash itself. The dumps share one gate, wldDetailStream, and write nothing when it
// gives null.
bool wldIsSeparator(char c) { return c == '\\' || c == '/'; }

namespace {

// Replaces only a null string. An empty one stays empty, so a dump can tell a missing value from a
// blank one.
xstring textOr(const xstring& s, const char* nullText) {
    return s.isNull() ? xstring(nullText) : s;
}

}  // namespace

// ---------------------------------------------------------------------------
// 1. names and tokens
// ---------------------------------------------------------------------------

xstring contentRoleName(int role) {
    switch (role) {
        case mhvxCMDBContentRole_Primary:
            return "mhvxCMDBContentRole_Primary";
        case mhvxCMDBContentRole_Secondary:
            return "mhvxCMDBContentRole_Secondary";
        case mhvxCMDBContentRole_FamilyTable:
            return "mhvxCMDBContentRole_FamilyTable";
        case mhvxCMDBContentRole_Unknown:
            return "mhvxCMDBContentRole_Unknown";
        // A value outside the four roles gives a default xstring rather than the Unknown role's
        // name, so a dump does not pass it off as a known role.
        default:
            return xstring();
    }
}

// Built on first use from the module's texts, so they never depend on the
// order in which the units' static initialisers run.
const xstring& cadNameToken() {
    static const xstring token = cadNameTokenOpen + "CAD_NAME" + cadNameTokenClose;
    return token;
}

const xstring& cadNameNoExtToken() {
    static const xstring token = cadNameTokenOpen + "CAD_NAME_NO_EXT" + cadNameTokenClose;
    return token;
}

// For "bracket.prt" the folder is "bracket.prt.dir" with dirSuffix and "bracket" without it.
xstring modelFolderName(const xstring& name, bool dirSuffix) {
    if (dirSuffix)
        return name + ".dir";
    return xstring(btkFSEntry(name.str()).DropExtension().GetPath());
}

// Sets fromCadName to true in two of its branches and never clears it, so the caller must
// initialise it. The exact match has to come first, because a bare token would also pass the
// prefix test below.
xstring expandNameTemplate(const xstring& cadName, const xstring& nameTemplate, bool& fromCadName) {
    if (nameTemplate == cadNameToken()) {
        fromCadName = true;
        return cadName;
    }
    const std::string_view text = nameTemplate.view();
    const btkString extension = btkFSEntry(nameTemplate.str()).GetExtension();
    // The dot is added only when there is an extension, so a template without one leaves no
    // trailing dot on the result.
    const std::string dotExtension = extension.empty() ? std::string() : "." + extension;
    if (nameTemplate.isText() && text.starts_with(cadNameToken().view()))
        return cadName + dotExtension.c_str();
    // Of the template, only its extension survives after the token. With the CAD name
    // "bracket.prt" and the extension "pdf", this branch gives "bracket.pdf", while the branch
    // above gives "bracket.prt.pdf".
    if (nameTemplate.isText() && text.starts_with(cadNameNoExtToken().view())) {
        fromCadName = true;
        return xstring(btkFSEntry(cadName.str()).DropExtension().GetPath() + dotExtension);
    }
    return nameTemplate;
}

xstring expandContentName(const xstring& cadName, xrchandle<CMDBContent_X12> content,
                          bool& fromCadName) {
    // Cleared here because expandNameTemplate leaves the flag untouched for a literal name.
    fromCadName = false;
    return expandNameTemplate(cadName, content ? content->getName() : xstring(), fromCadName);
}

xstring expandModelContentName(xrchandle<CMDBModel_X12> model, xrchandle<CMDBContent_X12> content,
                               bool& fromCadName) {
    return expandContentName(model ? model->getCadName() : xstring(), std::move(content),
                             fromCadName);
}

xstring joinModelFolder(const xstring& name, const xstring& member, bool dirSuffix) {
    return xstring(modelFolderName(name, dirSuffix).str() + "/" + member.str());
}

// ---------------------------------------------------------------------------
// 2. paths and the WLD boundary
// ---------------------------------------------------------------------------

xstring wldLowerCase(const xstring& text) {
    // A value that is not text, such as null, comes back as it is instead of turning into an empty
    // string.
    if (!text.isText())
        return text;
    // Folding works on UTF-16 units, one at a time, so the number of units stays the same and a
    // surrogate pair is not folded as one character.
    std::u16string wide = text.wide();
    for (char16_t& c : wide)
        c = wchar_to_lower(c);
    return xstring(std::u16string_view(wide));
}

// Tells whether path is root itself or lies below it, ignoring case. On success rest receives what
// follows the root: "C:\ws\" and "c:\WS\a\b" give "a\b". On failure rest is left unchanged.
bool wldPathWithin(std::string_view root, std::string_view path, std::string* rest) {
    // Trailing separators go first so that "C:\ws\" and "C:\ws" act alike. A root made only of
    // separators becomes empty and then contains nothing.
    while (!root.empty() && wldIsSeparator(root.back()))
        root.remove_suffix(1);
    if (root.empty() || path.size() < root.size())
        return false;
    const std::string_view head = path.substr(0, root.size());
    if (wldLowerCase(xstring(head)) != wldLowerCase(xstring(root)))
        return false;
    // The match must end at a component boundary: without this test "C:\ws2" would count as lying
    // within "C:\ws".
    if (path.size() > root.size() && !wldIsSeparator(path[root.size()]))
        return false;
    if (rest)
        *rest = path.size() > root.size() ? std::string(path.substr(root.size() + 1)) : "";
    return true;
}

xstring lastPathComponent(const xstring& path) {
    if (path.isNull())
        return xstring("");
    return xstring(btkFSEntry(path.str()).GetTail());
}

bool endsWithBackslash(const xstring& path) {
    // The empty test must come first, since back() on an empty view is undefined.
    return !path.view().empty() && path.view().back() == '\\';
}

// Matches whole components and respects case: "ws/a.prt" ends with "a.prt", but "ws/ba.prt" does
// not.
bool endsWithPathComponent(const xstring& path, const xstring& tail) {
    const std::string_view p = path.view();
    const std::string_view t = tail.view();
    if (!p.ends_with(t))
        return false;
    if (p.size() == t.size())
        return true;
    // The path is longer than the tail here, so the index cannot wrap. For "ws/a.prt" and "a.prt"
    // it is 8 - 5 - 1 = 2, the slash.
    return wldIsSeparator(p[p.size() - t.size() - 1]);
}

// A path not marked as a WLD path passes through unchanged; a marked one is taken as relative to
// wldRoot, and an empty one means the root itself.
xstring contentRootPath(const xstring& rootPath, const xstring& wldRoot, bool isWLDPath) {
    if (!isWLDPath)
        return rootPath;
    if (rootPath.view().empty())
        return wldRoot;
    return xstring((btkFSEntry(wldRoot.str()) / rootPath.str()).GetPath());
}

void createParentFolderFor(const btkFSEntry& target, const btkFSEntry& source) {
    const btkFSEntry targetParent = target.GetHead();
    // Acts only when the source's own folder is a link to a directory. The result of the creation
    // is dropped, so the caller gets no word of a failure.
    if (source.GetHead().IsLinkToDirectory() && !targetParent.IsEmpty() && !targetParent.Exists())
        (void)targetParent.CreateDir(true);
}

// ---------------------------------------------------------------------------
// 3. predicates
// ---------------------------------------------------------------------------

bool isPrimaryContent(xrchandle<CMDBContent_X12> content) {
    return content && content->getRole() == mhvxCMDBContentRole_Primary;
}

bool isSecondaryContent(xrchandle<CMDBContent_X12> content) {
    return content && content->getRole() == mhvxCMDBContentRole_Secondary;
}

bool isGenericModel(xrchandle<CMDBModel_X12> model) {
    if (!model)
        return false;
    const xstring library = model->getLibraryCadName();
    // A model without a library name is neither generic nor an instance: this test and
    // isInstanceModel both answer false for it.
    return !library.isNull() && library == model->getCadName();
}

bool isInstanceModel(xrchandle<CMDBModel_X12> model) {
    if (!model)
        return false;
    const xstring library = model->getLibraryCadName();
    return !library.isNull() && library != model->getCadName();
}

bool hasReadOnlyCacheFile(xrchandle<CMDBContent_X12> content) {
    // Looks at the recorded path only, not at whether a file stands there.
    return content && !content->getDBPath_ReadOnlyFile().isNull();
}

bool hasSeveralPrimaries(xrchandle<CMDBModelAllContent_X12> all) {
    if (!all)
        return false;
    const xrchandle<CMDBContentSeq_X12> contents = all->getContents();
    if (!contents)
        return false;
    int primaries = 0;
    // Stops at the second primary, so the rest of the sequence is not visited.
    for (int i = 0; i < contents->length(); ++i)
        if (isPrimaryContent(contents->get(i)) && ++primaries > 1)
            return true;
    return false;
}

bool hasMemberPaths(xrchandle<ContentItem_X12> item) {
    return item && isNonEmptySequence(item->getMemberPaths());
}

bool isContentEditorError(xobject* obj) {
    // Unlike a cast, softcast answers null for an object of another class, so any object may be
    // passed.
    return !xIsNullOrMarker(obj) && XWLDContentEditor::softcast(obj) != nullptr;
}

// ---------------------------------------------------------------------------
// 4. member paths, gathering and listing
// ---------------------------------------------------------------------------

namespace {

// The member's descriptor; a value that is no object, or an object of
// another class, raises cipXTypeMismatch.
FileDescriptor_X12* memberDescriptor(const xany& member) {
    return FileDescriptor_X12::cast(member.toObject());
}

const char* flagText(unsigned char flag) { return flag ? "true" : "false"; }

}  // namespace

xstring memberPathText(const xany& member) {
    // The kind is tested first because memberDescriptor raises for a value that is no object;
    // plain values are converted to text instead.
    if (member.getKind() != xany::Object)
        return xanyToXrstring_clnt(member);
    FileDescriptor_X12* d = memberDescriptor(member);
    if (xIsNullOrMarker(d))
        return xstring();
    return xstring(" { Path: ") + d->getPath() +
           ", IsAffectedByMetadata: " + flagText(d->getIsAffectedByMetadata()) +
           ", IncludeNoDirContent: " + flagText(d->getIncludeNoDirContent()) + " }";
}

// The caller gets an entry in every case that does not raise; for a null member or a null
// descriptor its path is simply never set.
xrchandle<ContentPathEntry_L01> makePathEntry(const xany& member) {
    xrchandle<ContentPathEntry_L01> entry(new ContentPathEntry_L01_i());
    if (member.isNull())
        return entry;
    if (member.getKind() == xany::Object) {
        FileDescriptor_X12* d = memberDescriptor(member);
        if (!xIsNullOrMarker(d))
            entry->setPath(d->getPath().c_str());
    } else {
        entry->setPath(xanyToXrstring_clnt(member).c_str());
    }
    return entry;
}

// Returns the members below path, with whatever a folder holds placed before the folder itself.
// When relative is set, path must start with root, and root must carry no trailing separator;
// neither is checked.
xrchandle<xanysequence> gatherFolderMembers(const xstring& path, bool relative, bool includeFolders,
                                            const xstring& root) {
    xrchandle<xanysequence> list(xanysequence::create());
    xstring text = path;
    if (relative) {
        // Skips the root and one separator: with root "C:\ws" the cut is 6, and "C:\ws\a\b"
        // becomes "a\b". The root itself is shorter than the cut and gives an empty text.
        const std::size_t cut = root.length() + 1;
        text = xstring(cut < path.length() ? path.str().substr(cut) : std::string());
    }
    const btkFSEntry entry(path.str());
    if (!entry.IsDirectory()) {  // files, links and missing paths are members themselves
        list->append(xany(text));
        return list;
    }
    // Governs only the folder the caller named: the recursive call passes true, so subfolders are
    // listed either way.
    if (includeFolders)
        list->append(xany(text));
    const btkFSList listing(entry, "*");
    for (int i = 0; i < listing.GetCount(); ++i) {
        const xrchandle<xanysequence> below =
            gatherFolderMembers(xstring(listing[i].GetPath()), relative, true, root);
        // Inserting from last to first at the front keeps each block's own order while putting it
        // before the earlier ones. A folder f listing files a and b grows from f to a, f and then
        // b, a, f.
        for (int j = below->length() - 1; j >= 0; --j)
            list->insert(0, below->get(j));
    }
    return list;
}

// Gives null when the folder lists no entries, but an empty sequence when it holds only subfolders
// without files, so callers must handle both.
xrchandle<xstringsequence> listFilesRecursively(const btkFSEntry& folder) {
    const btkFSList listing(folder, "*");
    if (listing.GetCount() == 0)
        return nullptr;
    xrchandle<xstringsequence> list(xstringsequence::create());
    for (int i = 0; i < listing.GetCount(); ++i) {
        const btkFSEntry& entry = listing[i];
        if (entry.IsDirectory()) {  // a link to a folder is listed, never entered
            const xrchandle<xstringsequence> below = listFilesRecursively(entry);
            // The null test covers a subfolder with no entries, for which the recursive call
            // returns no list.
            for (int j = 0; below && j < below->length(); ++j)
                list->append(below->get(j));
        } else {
            list->append(xstring(entry.GetPath()));
        }
    }
    return list;
}

// ---------------------------------------------------------------------------
// 5. logging and dumps
// ---------------------------------------------------------------------------

btkOStream* wldDetailStream() {
    // Gives null without a current logger or when level 3 is off, which lets callers skip building
    // their text. The stream belongs to the logger and must not be deleted.
    btkLogger* logger = btkLogger::GetCurrent();
    if (!logger || !logger->IsLoggable(3))
        return nullptr;
    return &logger->GetOStream(3);
}

void wldLog(int level, const std::string& line) {
    btkLogger* logger = btkLogger::GetCurrent();
    // The level is tested only here, after the caller has built the line; costly text is better
    // guarded with wldDetailStream.
    if (logger && logger->IsLoggable(level))
        logger->GetOStream(level) << line << endl;
}

void dumpModelContent(xrchandle<CMDBModelOneContent_X12> value, const xstring& indent) {
    btkOStream* out = wldDetailStream();
    if (!out)
        return;
    if (!value) {
        *out << indent.str() << "nil" << endl;
        return;
    }
    // Fields sit four spaces deeper than the caller's indent, while the nil line above uses the
    // indent alone.
    const std::string p = indent.str() + "    ";
    if (const xrchandle<CMDBModel_X12> model = value->getModel()) {
        *out << p << "getModel::Name= " << textOr(model->getCadName(), "nil").str() << endl;
        *out << p << "getModel::LibraryCadName= " << textOr(model->getLibraryCadName(), "nil").str()
             << endl;
        *out << p << "getModel::DBID= " << textOr(model->getDBID(), "nil").str() << endl;
    } else {
        *out << p << "getModel= nil" << endl;
    }
    if (const xrchandle<CMDBContent_X12> content = value->getContent()) {
        *out << p << "getContent::Name= " << textOr(content->getName(), "nil").str() << endl;
        *out << p
             << "getContent::getRole= " << textOr(contentRoleName(content->getRole()), "nil").str()
             << endl;
    } else {
        *out << p << "getContent= nil" << endl;
    }
}

void dumpModificationInfo(xrchandle<CMDBModificationInfo_X12> value, const xstring& indent) {
    btkOStream* out = wldDetailStream();
    if (!out)
        return;
    if (!value) {
        *out << indent.str() << "nil" << endl;
        return;
    }
    const xstring p = indent + "    ";
    // Each label shares its line with the first line of the dump after it.
    *out << p.str() << "modData::getNewContent= ";
    // The callee writes at least one full line, "nil" included, which ends the label's line.
    // Passing p puts the later fields at eight spaces when the outer indent is empty.
    dumpModelContent(value->getNewContent(), p);
    *out << p.str() << "modData::getOldContent= ";
    dumpModelContent(value->getOldContent(), p);
}
