#pragma once
// Routines shared by the WLD adapter, its editor, the content records, the
// zipped-content code and the status code: role names, the CAD-name tokens
// of content-name templates and their expansion, model folder names, path
// routines, predicates, member paths, folder gathering and listing, and the
// level-3 dumps.
//
// Paths are Windows texts ("C:\ws\a.prt") or Linux ones; they reach the
// file system only through the base library's path boundary. Comparisons
// with the WLD root ignore letter case, and a path lies in the root only
// when the root is followed by a separator or the end of the path
// (`wldPathWithin`): "c:\ws2\a" is not in "c:\ws".
//
// Listings never follow a symbolic link: a link, whatever it leads to, is an
// entry of its own, so nothing gathered here reaches outside the folder.
//
// Sections, in order: 1. Names and tokens; 2. Paths and the WLD boundary;
// 3. Predicates; 4. Member paths, gathering and listing; 5. Logging and dumps.

#include <btk/fs.h>
#include <btk/log.h>
#include <xobject/xobjectlib.h>

#include "mhvxcntmgmt_l01_i.h"
#include "wldadapter_x12_i.h"

#include <string_view>

// ---------------------------------------------------------------------------
// 1. Names and tokens
// ---------------------------------------------------------------------------

// Content roles (the `Role` of CMDBContent_X12).
enum mhvxCMDBContentRole : int {
    mhvxCMDBContentRole_Primary = 0,
    mhvxCMDBContentRole_Secondary = 1,
    mhvxCMDBContentRole_FamilyTable = 2,
    mhvxCMDBContentRole_Unknown = 3,
};

// "mhvxCMDBContentRole_Primary" ... for 0 to 3; the null string otherwise.
xstring contentRoleName(int role);

// The two CAD-name tokens, "{$CAD_NAME}" and "{$CAD_NAME_NO_EXT}": in a
// content name they stand for the model's CadName with and without its
// extension.
const xstring& cadNameToken();
const xstring& cadNameNoExtToken();

// With dirSuffix: name + ".dir"; without: name with its extension dropped.
xstring modelFolderName(const xstring& name, bool dirSuffix);

// The file name a content-name template gives for cadName. Only the
// template's extension carries over after a token: "{$CAD_NAME_NO_EXT}_drw.pdf"
// gives "bracket.pdf" for "bracket.prt" (stored workspaces rely on these
// names). fromCadName is set true by the token alone and by the no-extension
// token, left as it is otherwise.
xstring expandNameTemplate(const xstring& cadName, const xstring& nameTemplate, bool& fromCadName);
// expandNameTemplate of cadName and the content's Name; fromCadName starts false.
xstring expandContentName(const xstring& cadName, xrchandle<CMDBContent_X12> content,
                          bool& fromCadName);
// expandContentName of the model's CadName and the content.
xstring expandModelContentName(xrchandle<CMDBModel_X12> model, xrchandle<CMDBContent_X12> content,
                               bool& fromCadName);
// modelFolderName(name, dirSuffix) + "/" + member.
xstring joinModelFolder(const xstring& name, const xstring& member, bool dirSuffix);

// ---------------------------------------------------------------------------
// 2. Paths and the WLD boundary
// ---------------------------------------------------------------------------

// Lower case as the WLD comparisons use it (on the UTF-16 text; a null
// string stays null).
xstring wldLowerCase(const xstring& text);

// Whether c separates the steps of a workspace path ('/' or '\\').
bool wldIsSeparator(char c);

// Whether path lies in root or is root itself, ignoring letter case: the
// root (a trailing separator ignored) must be followed by a separator or the
// end of path. rest, when given, receives the part of path after that
// separator in path's own spelling ("" for the root itself). An empty or
// null root contains nothing.
bool wldPathWithin(std::string_view root, std::string_view path, std::string* rest = nullptr);

// The empty string for the null string, else the last component.
xstring lastPathComponent(const xstring& path);
bool endsWithBackslash(const xstring& path);
// path ends with tail, and tail is the whole path or follows a separator.
bool endsWithPathComponent(const xstring& path, const xstring& tail);
// With isWLDPath: wldRoot joined with rootPath; without: rootPath.
xstring contentRootPath(const xstring& rootPath, const xstring& wldRoot, bool isWLDPath);
// When source's parent is a folder and target's parent does not exist, the
// latter is created with its missing parents; the outcome is not reported.
void createParentFolderFor(const btkFSEntry& target, const btkFSEntry& source);

// ---------------------------------------------------------------------------
// 3. Predicates
// ---------------------------------------------------------------------------

bool isPrimaryContent(xrchandle<CMDBContent_X12> content);
bool isSecondaryContent(xrchandle<CMDBContent_X12> content);
// LibraryCadName set and equal to CadName.
bool isGenericModel(xrchandle<CMDBModel_X12> model);
// LibraryCadName set and different from CadName.
bool isInstanceModel(xrchandle<CMDBModel_X12> model);
bool hasReadOnlyCacheFile(xrchandle<CMDBContent_X12> content);
// More than one of the contents has the primary role.
bool hasSeveralPrimaries(xrchandle<CMDBModelAllContent_X12> all);
// The item has a member list with at least one member.
bool hasMemberPaths(xrchandle<ContentItem_X12> item);
// An XWLDContentEditor (or a subclass).
bool isContentEditorError(xobject* obj);

// Not null and not empty (any sequence of the object model).
template <class Seq>
bool isNonEmptySequence(const xrchandle<Seq>& seq) {
    return seq && seq->length() > 0;
}

// ---------------------------------------------------------------------------
// 4. Member paths, gathering and listing
// ---------------------------------------------------------------------------
// A member is a text (relative to the item's RootPath; a trailing "\" marks
// a folder) or a FileDescriptor_X12. Any other kind, or an object of another
// class, raises cipXTypeMismatch: members come from the CAD side.

// The member's text; a FileDescriptor_X12 is written out field by field
// (" { Path: a.prt, IsAffectedByMetadata: true, IncludeNoDirContent: false }").
xstring memberPathText(const xany& member);
// A new entry with the defaults (null Path, null TimeStamp) whose Path is
// the member's text or its descriptor's Path; the null value keeps them.
xrchandle<ContentPathEntry_L01> makePathEntry(const xany& member);

// path itself when it is not a folder; a folder's files and subfolders below
// it, depth first, each folder's entries in reverse listing order and each
// subfolder after what lies under it, the folder itself last when
// includeFolders is set. With relative, each path is cut after root and one
// separator.
xrchandle<xanysequence> gatherFolderMembers(const xstring& path, bool relative, bool includeFolders,
                                            const xstring& root);
// The paths of every file below folder in listing order, subfolders' files
// in place of the subfolder; null for a folder without entries (or none).
xrchandle<xstringsequence> listFilesRecursively(const btkFSEntry& folder);

// ---------------------------------------------------------------------------
// 5. Logging and dumps
// ---------------------------------------------------------------------------

// The current logger's stream at level 3, or null when that level of its
// area is not logged.
btkOStream* wldDetailStream();

// One line to the current logger at level, when that level of its area is
// logged (level 0: where a user looks, the host's application log).
void wldLog(int level, const std::string& line);

// Level-3 dumps to the current logger, one line per field, null values
// written "nil".
void dumpModelContent(xrchandle<CMDBModelOneContent_X12> value, const xstring& indent);
void dumpModificationInfo(xrchandle<CMDBModificationInfo_X12> value, const xstring& indent);
