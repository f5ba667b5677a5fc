// Workspace roles and the object search: models found by name through the
// object search list that the role switches make, in the user's object
// folder, the PDM workspace and common space and the current folder first,
// and models kept in a workspace only as a ".zip" or ".jar" beside their name.
//
//   1. role switches and the object search list
//   2. workspace queries
//   3. the object search
//   4. secondary contents and the user's object folder
//   5. the object search for a database operation

#include "coretools/dirsearch.h"

#include "coretools/casemap.h"
#include "coretools/dbmsop.h"
#include "coretools/dirvars.h"
#include "coretools/names.h"
#include "coretools/objtype.h"
#include "coretools/pfa.h"
#include "coretools/pfaloc.h"
#include "coretools/report.h"
#include "coretools/text.h"
#include "coretools/versnames.h"

#include "btk/xar.h"

#include "textinternal.h"

#include <cstring>
#include <string>

namespace {

// Room in wchar16 units with the terminator included: the length checks refuse 260 characters or
// more, so the longest name accepted has 259.
constexpr int kObjPath = 260;

// The roles in list order, with the names each adds and its initial state.
enum Role : int {
    kObjDir,
    kWorkspace,
    kCommonSpace,
    kTempOverride,
    kCurDir,
    kFormats,
    kTrail,
    kProject,
    kDefSearch,
    kLibrary,
    kTexture,
    kPipFitt,
    kTemplates,
    kViewSym,
    // Sizes both role tables. A new role goes above this line and needs an entry at the same
    // position in kRoles and in gRoles, since all three are matched by index alone.
    kRoleCount,
};

struct RoleRow {
    // Each name ends with a comma, so the rows can be appended one after another with no separator
    // logic, and one row can carry several variables.
    const char* names;
    // Read only by the reset. The literals in gRoles repeat these values for program start, so the
    // two must be changed together.
    int initial;
};
constexpr RoleRow kRoles[kRoleCount] = {
    {"USR_OBJECT_DIR,", 1},
    {"PDM_WORKSPACE,", 1},
    {"PDM_COMMONSPACE,", 1},
    {"TEMP_OVERRIDE_DIR,", 0},
    {"CURRENT_DIR,", 1},
    {"KDX_FORMAT_DIR,SYS_FORMAT_DIR,", 0},
    {"TRAIL_EXECUTION_DIR,TRAIN_FILE_PATH,SYS_TRAIN_DIR,", 0},
    {"KDX_PROJECT_DIR,", 1},
    {"KDX_DEF_SEARCH,", 0},
    {"KDX_LIBRARY_DIR,", 0},
    {"KDX_TEXTURE_LIBRARY,", 0},
    {"KDX_PIP_FITT_DIR,", 0},
    {"SYS_TEMPLATE_DIR,", 0},
    {"SYS_VIEW_SYM_DIR,", 0},
};

int gRoles[kRoleCount] = {1, 1, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
// Starts at 1 so that the first request builds the list.
int gListChanged = 1;
// Cache of the joined names. It is valid only while gListChanged is 0, which is why role writes
// outside the reset go through setRole.
std::string gObjectSearchList;
int gAltObjectSearch = 0;

// Returns the old value so that a caller can put it back later. The list is marked stale only on a
// real change, so setting a role to the value it already has costs no rebuild.
int setRole(Role role, int on) {
    const int previous = gRoles[role];
    if (previous != on) {
        gRoles[role] = on;
        gListChanged = 1;
    }
    return previous;
}

// Text shorter than the prefix fails at its terminator, before anything past its end is read. An
// empty prefix matches everything.
bool startsWithNoCase(const wchar16* text, const wchar16* prefix) {
    for (; *prefix; ++text, ++prefix)
        if (!*text || wchar_to_lower(*text) != wchar_to_lower(*prefix))
            return false;
    return true;
}

}  // namespace

// ===========================================================================
// 1. Role switches and the object search list
// ===========================================================================

void kdx_set_workspace_role(int on) { setRole(kWorkspace, on); }
int kdx_get_workspace_role() { return gRoles[kWorkspace]; }
int kdx_set_commonspace_role(int on) { return setRole(kCommonSpace, on); }
int kdx_get_commonspace_role() { return gRoles[kCommonSpace]; }
void kdx_set_objdir_role(int on) { setRole(kObjDir, on); }
void kdx_set_curdir_role(int on) { setRole(kCurDir, on); }
int kdx_get_curdir_role() { return gRoles[kCurDir]; }
int kdx_set_format_role(int on) { return setRole(kFormats, on); }
int kdx_set_trail_role(int on) { return setRole(kTrail, on); }
int kdx_set_project_role(int on) { return setRole(kProject, on); }
int kdx_set_def_search_role(int on) { return setRole(kDefSearch, on); }
int kdx_get_def_search_role() { return gRoles[kDefSearch]; }
int kdx_set_temp_override_role(int on) { return setRole(kTempOverride, on); }
int kdx_get_temp_override_role() { return gRoles[kTempOverride]; }
int kdx_set_library_role(int on) { return setRole(kLibrary, on); }
int kdx_get_library_role() { return gRoles[kLibrary]; }
int kdx_set_texture_role(int on) { return setRole(kTexture, on); }
int kdx_set_pipfitt_role(int on) { return setRole(kPipFitt, on); }
int kdx_set_template_role(int on) { return setRole(kTemplates, on); }
int kdx_set_viewsym_role(int on) { return setRole(kViewSym, on); }

// Gives 0 when the variable has no record, and otherwise the role's previous value, so 0 can also
// mean that the role was off and has just been turned on.
int kdx_enable_library_dir() {
    DirVar* rec = kdx_dirvar_lookup(u"KDX_LIBRARY_DIR", 0);
    if (!rec)
        return 0;
    rec->kind = DIRVAR_LIBRARY;
    return kdx_set_library_role(1);
}

// Appends the names of the active roles in enum order, which makes that order the search order.
// With the initial roles the result is
// "USR_OBJECT_DIR,PDM_WORKSPACE,PDM_COMMONSPACE,CURRENT_DIR,KDX_PROJECT_DIR,".
void kdx_build_object_search_list() {
    gObjectSearchList.clear();
    for (int role = 0; role < kRoleCount; ++role)
        if (gRoles[role])
            gObjectSearchList += kRoles[role].names;
    gListChanged = 0;
}

// Builds on demand, so several role switches in a row cost one rebuild. The pointer belongs to the
// cached string and is good only until the next rebuild or reset; don't keep it across a role
// change.
const char* kdx_object_search_list() {
    if (gListChanged)
        kdx_build_object_search_list();
    return gObjectSearchList.c_str();
}

// Selects the other step order in kdx_find_object. It doesn't touch the list, so nothing is marked
// stale.
int kdx_set_alt_object_search(int on) {
    const int previous = gAltObjectSearch;
    gAltObjectSearch = on;
    return previous;
}

int kdx_get_alt_object_search() { return gAltObjectSearch; }

void kdx_roles_reset_for_tests() {
    for (int role = 0; role < kRoleCount; ++role)
        gRoles[role] = kRoles[role].initial;
    // The roles above are written directly and not through setRole, so the stale mark has to be
    // set by hand.
    gListChanged = 1;
    gObjectSearchList.clear();
    gAltObjectSearch = 0;
}

// ===========================================================================
// 2. Workspace queries
// ===========================================================================

int is_pdm_workspace_set() {
    // A variable that is missing and one that is empty both count as not set.
    const wchar16* value = kdx_dirvar_get(u"PDM_WORKSPACE");
    return value && *value ? 1 : 0;
}

int is_pdm_commonspace_set() {
    const wchar16* value = kdx_dirvar_get(u"PDM_COMMONSPACE");
    return value && *value ? 1 : 0;
}

// Null when no workspace is set. The caller owns the handle; the callers here hand it to a
// PfaHandle at once.
pfa* kdx_workspace_handle() {
    const wchar16* value = kdx_dirvar_get(u"PDM_WORKSPACE");
    return value && *value ? pfa_new_dir_from_wide_name(value) : nullptr;
}

// The directory's own property decides when it can be read: "true" gives 1 and any other text 0.
// If reading fails, the answer comes from the setup instead: 1 when no common space is set, 0 when
// one is.
int kdx_dir_is_commonspace(pfa* dir) {
    if (!dir)
        return 0;
    char value[PFA_TEXT_CAP] = "";
    const int status = pfa_get_property(dir, 5, value);
    if (status == 0)
        return std::strcmp(value, "true") == 0 ? 1 : 0;
    return is_pdm_commonspace_set() ? 0 : 1;
}

int kdx_workspace_is_shared() {
    PfaHandle workspace(kdx_workspace_handle());
    return workspace.get() ? kdx_dir_is_commonspace(workspace.get()) : 0;
}

// Answers 1 only for a workspace that passes the first access check, fails the second and isn't a
// common space. An unset or unreachable workspace gives 0, so 0 doesn't prove that it can be
// written.
int kdx_workspace_read_only() {
    PfaHandle workspace(kdx_workspace_handle());
    if (!workspace.get() || pfa_access(workspace.get(), 0) != 1)
        return 0;
    return pfa_access(workspace.get(), 2) != 1 && !kdx_dir_is_commonspace(workspace.get()) ? 1 : 0;
}

// ===========================================================================
// 3. The object search
// ===========================================================================

int kdx_search_object_in_list(int type, const wchar16* name, wchar16* out, SearchInfo* info) {
    if (!name || !out)
        return 0;
    wchar16 ext[kObjPath] = {};
    // With no type given, the extension comes from the name itself, and a name that is too long or
    // can't be split ends the search. Otherwise the type supplies the extension, and a type
    // without one ends it.
    if (type == PFA_TYPE_UNNAMED) {
        wchar16 base[kObjPath + 1] = {};
        if (wcs_len(name) >= kObjPath || split_name_ext(name, base, ext) != 0)
            return 0;
    } else if (!obj_type_copy_ext_w(type, ext)) {
        return 0;
    }
    text_lower_in_place(ext);
    wchar16 dotted[kObjPath + 1] = {};
    // An empty extension must stay an empty string; formatting it anyway would search for a lone
    // ".".
    if (ext[0])
        wcs_sprintf(dotted, ".%ws", ext);
    SearchInfo own = {};
    SearchInfo* use = info ? info : &own;
    int found = kdx_perform_search_low(name, dotted, kdx_object_search_list(), out, use);
    // A format that isn't found is tried once more as a sketch, unless the caller asked to keep
    // the type. The inner call has the sketch type, so it can't repeat this step. It gets info and
    // not use, so a null info makes it set up its own record.
    if (!found && type == OBJ_TYPE_FORMAT && !use->keep_type)
        found = kdx_search_object_in_list(OBJ_TYPE_SKETCH, name, out, info);
    // Frees only the local record. Matches collected in a caller's info stay there for the caller
    // to free.
    xar_free(&own.matches);
    return found;
}

int kdx_search_object_in_list_simple(int type, const wchar16* name, wchar16* out) {
    return kdx_search_object_in_list(type, name, out, nullptr);
}

// With allow_retype 0, keep_type becomes 1 and a format is not retried as a sketch.
int kdx_search_object_in_list_ex(int type, const wchar16* name, wchar16* out, int allow_retype) {
    SearchInfo info = {};
    info.hints_flags = 1;
    info.keep_type = !allow_retype;
    const int found = kdx_search_object_in_list(type, name, out, &info);
    xar_free(&info.matches);
    return found;
}

namespace {

// One step of the object search: a fresh match list over one variable.
int searchOne(const wchar16* name, const wchar16* ext, const char* list, wchar16* out,
              SearchInfo* info) {
    // Matches and counters of the previous step must not leak into this one. The hints, the filter
    // and instance_name_given are left alone because they apply to the whole search.
    xar_free(&info->matches);
    info->match_count = 0;
    info->family_set_up = 0;
    info->family_mode = 0;
    return kdx_perform_search_low(name, ext, list, out, info);
}

// The list search with the four first roles off, restored afterwards.
int searchListWithoutFirstRoles(int type, const wchar16* name, wchar16* out, SearchInfo* info) {
    // The saved order is object folder, current folder, common space, workspace, which isn't the
    // enum order; the restore below uses the same indexes.
    const int saved[4] = {gRoles[kObjDir], gRoles[kCurDir], gRoles[kCommonSpace],
                          gRoles[kWorkspace]};
    // Each switch that changes a role marks the list stale, so the search below builds one without
    // these folders, and the restore makes the next user rebuild it with them.
    setRole(kObjDir, 0);
    setRole(kCurDir, 0);
    setRole(kCommonSpace, 0);
    setRole(kWorkspace, 0);
    xar_free(&info->matches);
    info->match_count = 0;
    info->family_set_up = 0;
    info->family_mode = 0;
    const int found = kdx_search_object_in_list(type, name, out, info);
    setRole(kObjDir, saved[0]);
    setRole(kCurDir, saved[1]);
    setRole(kCommonSpace, saved[2]);
    setRole(kWorkspace, saved[3]);
    return found;
}

}  // namespace

// Tries the first folders one at a time, then the remaining roles through the list, and stops at
// the first hit. For parts and assemblies named as a family instance it searches for the generic's
// file and turns the hit back into the instance's path at the end. The caller owns info and frees
// its matches; out needs room for a full path.
int kdx_find_object(int type, const wchar16* name, wchar16* out, SearchInfo* info) {
    if (!name || !out || !info || wcs_len(name) >= kObjPath)
        return 0;
    out[0] = 0;
    const bool alt = gAltObjectSearch != 0;
    const int objDir = gRoles[kObjDir];
    const int curDir = gRoles[kCurDir];
    const int common = gRoles[kCommonSpace];
    const int workspace = gRoles[kWorkspace];
    // Puts KDX_FORMAT_DIR and SYS_FORMAT_DIR into the list that the fallback search uses.
    if (type == OBJ_TYPE_FORMAT)
        setRole(kFormats, 1);

    wchar16 dir[kObjPath + 1] = {};
    wchar16 instance[kObjPath + 1] = {};
    wchar16 generic[kObjPath + 1] = {};
    wchar16 ftype[kObjPath + 1] = {};
    wchar16 version[kObjPath + 1] = {};
    wchar16 search[kObjPath + 1] = {};
    wcs_cpy(search, name);
    bool hasInstance = false;
    int found = 0;
    if (type == OBJ_TYPE_ASSEMBLY || type == OBJ_TYPE_PART) {
        // Leaving here skips the end of the function, which is fine for the roles: the format role
        // is switched only for formats, and this branch handles only parts and assemblies.
        if (generic_parse_filename_buffer(name, dir, instance, generic, ftype, version) != 0 ||
            !generic[0])
            return 0;
        if (alt) {
            // Here the library derives the generic's file name, and a result that differs from the
            // given name shows that an instance was asked for.
            wchar16 genericName[kObjPath + 1] = {};
            if (get_generic_file_name(name, genericName) == 0 && genericName[0]) {
                hasInstance = wcs_cmp(genericName, name) != 0;
                if (hasInstance) {
                    wcs_cpy(search, genericName);
                    info->instance_name_given = 1;
                }
            }
        } else if (instance[0] && wcs_cmp(instance, generic) != 0) {
            // An instance whose name equals its generic is the generic itself and is searched as
            // given. For instance "m6" of generic "bolt", the file to find is bolt's, built with
            // the directory, type and version of the given name.
            hasInstance = true;
            wchar16 genericFile[kObjPath + 1] = {};
            if (build_model_file_name(dir, nullptr, generic, ftype, version, genericFile) == 0 &&
                genericFile[0]) {
                wcs_cpy(search, genericFile);
                info->instance_name_given = 1;
            }
        }
    }
    wchar16 ext[kObjPath + 2] = {};
    // Only the single-folder steps use this extension. The list search works out its own from the
    // type, so with all four roles off there is nothing to prepare.
    if (objDir || curDir || common || workspace) {
        wchar16 typeExt[kObjPath] = {};
        obj_type_copy_ext_w(type, typeExt);
        text_lower_in_place(typeExt);
        wcs_sprintf(ext, ".%ws", typeExt);
    }
    bool useObjDir = objDir != 0;
    // An object folder that lies in the common space would be searched before the workspace and
    // let a common copy hide the workspace's. It is therefore skipped here, and the common space
    // gets its turn after the workspace. An empty object folder is skipped too.
    if (!alt && useObjDir && is_pdm_commonspace_set()) {
        const wchar16* objValue = kdx_dirvar_get(u"USR_OBJECT_DIR");
        const wchar16* commonValue = kdx_dirvar_get(u"PDM_COMMONSPACE");
        if (!objValue || !*objValue || (commonValue && startsWithNoCase(objValue, commonValue)))
            useObjDir = false;
    }
    // Order: object folder, workspace, common space, current folder. Each step runs only while
    // nothing has been found, so an earlier folder hides a model of the same name in a later one.
    if (!alt) {
        if (!found && useObjDir)
            found = searchOne(search, ext, "USR_OBJECT_DIR", out, info);
        if (!found && workspace && is_pdm_workspace_set())
            found = searchOne(search, ext, "PDM_WORKSPACE", out, info);
        if (!found && common && is_pdm_commonspace_set())
            found = searchOne(search, ext, "PDM_COMMONSPACE", out, info);
        if (!found && curDir)
            found = searchOne(search, ext, "CURRENT_DIR", out, info);
    } else {
        // The other order puts the workspace and the current folder ahead of the object folder,
        // and has no step for the common space.
        if (!found && workspace && is_pdm_workspace_set())
            found = searchOne(search, ext, "PDM_WORKSPACE", out, info);
        if (!found && curDir)
            found = searchOne(search, ext, "CURRENT_DIR", out, info);
        if (!found && useObjDir)
            found = searchOne(search, ext, "USR_OBJECT_DIR", out, info);
    }
    // The first four roles are off for this search whether or not their steps ran above, so a
    // folder that was skipped on purpose isn't brought back by the list.
    if (!found)
        found = searchListWithoutFirstRoles(type, search, out, info);
    if (!found && type == OBJ_TYPE_FORMAT)
        found = searchListWithoutFirstRoles(OBJ_TYPE_SKETCH, search, out, info);
    if (type == OBJ_TYPE_FORMAT)
        setRole(kFormats, 0);

    if (found && hasInstance) {
        // The instance sits beside the generic's file, with its type and version.
        wchar16 foundDir[kObjPath + 1] = {};
        wchar16 foundName[kObjPath + 1] = {};
        wchar16 foundType[kObjPath + 1] = {};
        wchar16 foundVersion[kObjPath + 1] = {};
        wchar16 inst[kObjPath + 1] = {};
        wchar16 gen[kObjPath + 1] = {};
        wchar16 dummyType[kObjPath + 1] = {};
        wchar16 dummyVersion[kObjPath + 1] = {};
        // The directory, type and version come from the file that was found, the instance and
        // generic from the name that was asked for. If any step fails, out keeps the generic's
        // path and found stays set.
        if (parse_filename_buffer(out, foundDir, foundName, foundType, foundVersion) == 0 &&
            generic_parse_filename_buffer(name, nullptr, inst, gen, dummyType, dummyVersion) == 0) {
            wchar16 instanceName[kObjPath + 1] = {};
            if (build_instance_name(inst, gen, instanceName) == 0) {
                text_lower_in_place(instanceName);
                wchar16 result[kObjPath + 1] = {};
                if (build_model_file_name(foundDir, nullptr, instanceName, foundType, foundVersion,
                                          result) == 0 &&
                    result[0])
                    wcs_cpy(out, result);
            }
        }
    }
    return found;
}

// For callers that need only the path: the matches are freed here, and whether an instance was
// given is not reported.
int kdx_find_object_simple(int type, const wchar16* name, wchar16* out) {
    if (!name || !out)
        return 0;
    SearchInfo info = {};
    info.hints_flags = 1;
    const int found = kdx_find_object(type, name, out, &info);
    xar_free(&info.matches);
    return found;
}

// ===========================================================================
// 4. Secondary contents and the user's object folder
// ===========================================================================

namespace {

bool isWorkspacePath(const wchar16* path) {
    return startsWithNoCase(path, u"qvws:") || startsWithNoCase(path, u"qvpub:");
}

// Frees the strings, then both arrays. A null names array skips the loop, as after a listing that
// failed.
void releaseNames(wchar16** names, int* kinds, int count) {
    for (int i = 0; names && i < count; ++i)
        rlsmem(names[i]);
    rlsmem(names);
    rlsmem(kinds);
}

}  // namespace

// Tells whether the file behind a workspace path is there, either plainly or as an archive. Paths
// outside the workspace and checks that can't be carried out answer 1, so a search doesn't drop
// them. type_out is written only when an archive matches, so callers must set it to 0 first.
int check_secondary_contents(const wchar16* path, int* type_out, pfa* given) {
    if (!path || !type_out) {
        dbg_err_crash("check_secondary_contents", "bad inputs");
        return 1;
    }
    if (!isWorkspacePath(path))
        return 1;
    // Works on a copy, so the caller's handle stays the caller's to release.
    PfaHandle made(given ? pfa_dup(given) : pfa_new_from_wide_name(path));
    if (!made.get()) {
        dbg_err_info("check_secondary_contents", "can't allocate");
        return 1;
    }
    wchar16 nameExt[kObjPath * 2] = {};
    if (pfa_get_wide_file_name(made.get(), PFA_PART_NAME | PFA_PART_EXT, nameExt) != 0 ||
        !nameExt[0]) {
        dbg_err_info("check_secondary_contents", "can't get nameext");
        return 1;
    }
    // A location that can't list its contents is probed file by file: first the name itself, then
    // the two archive extensions. The archives are tried only when the user interface hooks are
    // installed.
    if (!pfaloc_supports_method(made.get(), PfaGetContentNames)) {
        if (pfa_access(made.get(), 4) == 1)
            return 1;
        if (!ui_hooks_installed())
            return 0;
        for (const auto& [ext, type] : {std::pair{"zip", OBJ_TYPE_ZIP}, {"jar", OBJ_TYPE_JAR}}) {
            // A fresh copy for each extension keeps the change away from made and from the next
            // try.
            PfaHandle other(pfa_dup(made.get()));
            if (other.get() && pfa_put_ext(other.get(), ext) == 0 &&
                pfa_access(other.get(), 4) == 1) {
                *type_out = type;
                return 1;
            }
        }
        return 0;
    }
    wchar16** names = nullptr;
    int* kinds = nullptr;
    int count = 0;
    int flags = 0;
    // A failed listing counts as an empty one, so the answer then depends on the instance check at
    // the end.
    if (pfa_get_content_names(made.get(), &names, &kinds, &count, &flags) != 0)
        count = 0;
    std::u16string own = nameExt;
    int answer = -1;
    // One full pass over the listing per suffix, so the plain file wins over an archive wherever
    // each is listed. For "box.prt" the passes look for "box.prt", "box.prt.zip" and
    // "box.prt.jar".
    for (const auto& [suffix, type] :
         {std::pair{u"", 0}, {u".zip", OBJ_TYPE_ZIP}, {u".jar", OBJ_TYPE_JAR}}) {
        const std::u16string wanted = own + suffix;
        for (int i = 0; answer < 0 && names && i < count; ++i) {
            // Entries of other kinds are passed over even if their name matches, and without a
            // kinds array nothing matches.
            if (!kinds || (kinds[i] != 1 && kinds[i] != 5))
                continue;
            if (!names[i]) {
                dbg_err_crash("check_secondary_contents", "NULL secondary name");
                continue;
            }
            if (!names[i][0]) {
                dbg_err_info("check_secondary_contents", "No secondary name");
                continue;
            }
            if (wcs_icmp(names[i], wanted.c_str()) == 0) {
                answer = 1;
                // The plain pass has type 0 and leaves type_out as the caller set it.
                if (type)
                    *type_out = type;
            }
        }
        if (answer >= 0)
            break;
    }
    releaseNames(names, kinds, count);
    if (answer >= 0)
        return answer;
    // Nothing in the listing matched. An instance is still accepted, because its model is kept in
    // the generic's file and no entry needs to bear its name.
    return pfa_is_instance(made.get()) || is_instance_filename(nameExt) ? 1 : 0;
}

// Gives 0 when the file isn't in an archive, which includes paths outside the workspace and failed
// checks.
int kdx_secondary_contents_type(const wchar16* path, pfa* given) {
    int type = 0;
    check_secondary_contents(path, &type, given);
    return type;
}

// Replaces a value that is already there. If the variable is unset or empty, or the new value is,
// nothing changes and the result is 0.
int kdx_set_usr_object_dir(const wchar16* value, int release_zip) {
    if (!value || !*value)
        return 0;
    const wchar16* current = kdx_dirvar_get(u"USR_OBJECT_DIR");
    if (!current || !*current)
        return 0;
    if (release_zip) {
        // Must come before the variable is set, since the hook needs a handle on the old folder.
        PfaHandle old(pfa_new_dir_from_wide_name(current));
        if (old.get() && pfa_is_location_type(old.get(), 11))
            ui_hook_3(old.get());
    }
    kdx_dirvar_set(u"USR_OBJECT_DIR", value);
    return 1;
}

// ===========================================================================
// 5. The object search for a database operation
// ===========================================================================

namespace {

// Adapts the check to the search's filter signature; data is the int that receives the archive
// type.
int secondaryFilter(const wchar16* path, void* data) {
    return check_secondary_contents(path, static_cast<int*>(data), nullptr);
}

}  // namespace

// A path already recorded in a retrieve operation is taken as the answer without a search.
// Otherwise the object is searched for and the resulting handle stored in the operation. Either
// way, an archive noticed on the way is recorded as a package.
int kdx_find_object_for_op(int type, const wchar16* name, wchar16* out, DbmsOp_Info* op) {
    if (!name || !out)
        return 0;
    out[0] = 0;
    int secondary = 0;
    SearchInfo info = {};
    int flags = 0;
    dbmsop_info_get_content_hints(op, &flags, nullptr);
    info.hints_flags = flags;
    // The filter lets the search itself report an archive: secondary becomes non-zero when a path
    // it checks exists only as a ".zip" or ".jar".
    info.filter = secondaryFilter;
    info.filter_data = &secondary;
    // Only a live retrieve record has a handle of its own (the getter would
    // answer the shared default's).
    const bool retrieve = op && dbmsop_info_is_valid(op) && op->action == DBMSOP_RETRIEVE;
    pfa* recorded = retrieve ? dbmsop_retr_get_pfa(op) : nullptr;
    wchar16 full[kObjPath * 2] = {};
    // A recorded path that is empty or too long for out is treated as not recorded, and the normal
    // search runs.
    const bool named = recorded && pfa_get_full_wide_name(recorded, full) == 0 && full[0] &&
                       wcs_len(full) < kObjPath;
    int found = 0;
    if (!named) {
        found = kdx_find_object(type, name, out, &info);
        PfaHandle file(found ? pfa_new_from_wide_name(out) : nullptr);
        // In a versioned location the path is moved on to the latest version. If that fails or the
        // new path is too long, out keeps the path that was found.
        if (file.get() && pfa_loc_is_versioned(file.get())) {
            int version = 0;
            wchar16 newest[kObjPath * 2] = {};
            if (pfa_put_latest_version(file.get(), &version) == 0 &&
                pfa_get_full_wide_name(file.get(), newest) == 0 && wcs_len(newest) < kObjPath)
                wcs_cpy(out, newest);
        }
        if (found && retrieve && file.get()) {
            if (is_instance_filename(out))
                pfa_mark_instance_name(file.get());
            dbmsop_retr_set_pfa(op, file.get());
            // The name was an instance's and the search went through its generic, so the operation
            // is told that the generic is known.
            if (info.instance_name_given)
                dbmsop_retr_set_path_known_generic(op);
        }
    } else {
        wcs_cpy(out, full);
        found = 1;
        // Called for the archive type alone; the result is ignored because the recorded path is
        // accepted in any case. Instances are left out.
        if (!pfa_is_instance(recorded))
            check_secondary_contents(out, &secondary, recorded);
    }
    xar_free(&info.matches);
    if (found && secondary && op) {
        dbmsop_retr_set_is_CAD_package(op, 1);
        dbmsop_retr_set_package_wpath(op, out, secondary);
    }
    return found;
}

// Points USR_OBJECT_DIR at the archive holding the model and finds the model there. On success
// path holds the new path, the variable stays switched and saved holds its old value for the
// caller to restore. If the model isn't found, the variable is put back and saved emptied; earlier
// failures leave saved untouched. Both buffers need room for 260 characters.
int get_secondary_zip(DbmsOp_Info* op, wchar16* path, wchar16* saved, int type) {
    if (!path || !saved)
        return 0;
    if (!op || !dbmsop_info_is_valid(op) || op->action != DBMSOP_RETRIEVE) {
        dbg_err_info("get_secondary_zip", "problem setting pfa");
        return 0;
    }
    wchar16 dir[kObjPath + 1] = {};
    wchar16 base[kObjPath + 1] = {};
    wchar16 ext[kObjPath + 1] = {};
    wchar16 version[kObjPath + 1] = {};
    if (wcs_len(path) >= kObjPath || parse_filename_buffer(path, dir, base, ext, version) != 0 ||
        !base[0]) {
        dbg_err_info("get_secondary_zip", "can't get nameext");
        return 0;
    }
    if (!ext[0]) {
        dbg_err_info("get_secondary_zip", "no ext in %ws", path);
        return 0;
    }
    // A name or type that disagrees with the operation is only reported; the work goes on with the
    // values from the path.
    if (wcs_icmp(base, op->name) != 0)
        dbg_err_info("get_secondary_zip", "%ws != %ws", base, op->name);
    if (obj_type_find_by_ext_w(ext) != op->type)
        dbg_err_info("get_secondary_zip", "%ws for type %d", ext, op->type);
    pfa* handle = dbmsop_retr_get_pfa(op);
    // Made only when the operation has no handle yet. It is stored in the operation on success and
    // otherwise released on return.
    PfaHandle made(handle ? nullptr : pfa_new_from_wide_name(path));
    if (!handle)
        handle = made.get();
    wchar16 nameExt[kObjPath * 2] = {};
    // The hint names the model inside the archive without its version: base "box" and extension
    // "prt" give "box.prt".
    wcs_sprintf(nameExt, "%ws.%ws", base, ext);
    // The handle is given the archive's type for the hook below, which takes it as the source for
    // the zip handle.
    if (!handle || pfa_put_wide_name(handle, base) != 0 || pfa_put_obj_type(handle, type) != 0 ||
        pfa_set_content_hints(handle, nameExt, 4, op->hint_flags, nullptr, 0, nullptr) != 0) {
        dbg_err_info("get_secondary_zip", "problem setting pfa");
        return 0;
    }
    PfaHandle zip(nullptr);
    pfa_alloc_kdx_file(zip.address());
    wchar16 location[kObjPath * 2] = {};
    int locationType = 0;
    if (!zip.get() || ui_hook_1(handle, zip.get()) != 0 ||
        pfa_get_wide_location_string(zip.get(), location, &locationType) != 0 || !location[0] ||
        wcs_len(location) >= kObjPath) {
        dbg_err_info("get_secondary_zip", "problem making zip pfa");
        return 0;
    }
    const wchar16* current = kdx_dirvar_get(u"USR_OBJECT_DIR");
    // The old value is copied before the variable is set below, and cut to 259 characters so that
    // the terminator fits.
    wcs_ncpy(saved, current ? current : u"", kObjPath - 1);
    saved[kObjPath - 1] = 0;
    kdx_dirvar_set(u"USR_OBJECT_DIR", location);
    wchar16 dotted[kObjPath + 2] = {};
    wcs_sprintf(dotted, ".%ws", ext);
    wchar16 found[kObjPath] = {};
    // The search is limited to this one variable, so a model of the same name in another folder
    // can't be taken for the archive's.
    if (kdx_perform_search(base, dotted, "USR_OBJECT_DIR", found)) {
        wcs_cpy(path, found);
        // The handle still carries the archive's type, so the location, name and extension are set
        // again to describe the model itself.
        pfa_put_wide_location_string(handle, location, locationType);
        pfa_put_wide_name(handle, base);
        pfa_put_wide_ext(handle, ext);
        if (handle == made.get())
            dbmsop_retr_set_pfa(op, handle);
        return 1;
    }
    dbg_err_info("get_zipped_model", "%ws not found in %ws", base, location);
    kdx_dirvar_set(u"USR_OBJECT_DIR", saved);
    saved[0] = 0;
    return 0;
}
