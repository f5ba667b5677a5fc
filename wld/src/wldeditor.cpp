// The WLD editor's class, its free helpers and the content item dump
// (wld/wldeditor.h).
//
// Divisions, in order:
//   1. reflection
//   2. content selections and sync-status lists
//   3. errors and the content item dump

#include "wld/wldeditor.h"

#include <coretools/msgcat.h>

#include <cstdarg>

// ---------------------------------------------------------------------------
// 1. reflection
// ---------------------------------------------------------------------------

xrttiobject* mhvxWLDEditorImpl::giveRtti() { return WLDEditor::getClassRtti(); }

// Pairs with giveRtti, which reports the WLDEditor class. The qualified call runs the WLDEditor
// version directly; an unqualified one would come back to this override and recurse.
void* mhvxWLDEditorImpl::dyndowncast(const xrttiobject* target) {
    return WLDEditor::dyndowncast(target);
}

// ---------------------------------------------------------------------------
// 2. content selections and sync-status lists
// ---------------------------------------------------------------------------

xrchandle<CMDBContentSeq_X12> primaryContents(xrchandle<CMDBModelAllContent_X12> all) {
    // A null entry fails the test and is dropped, so callers get only contents that can be
    // dereferenced.
    return filterContents(std::move(all), [](const xrchandle<CMDBContent_X12>& c) {
        return c && c->getRole() == mhvxCMDBContentRole_Primary;
    });
}

// Picks by role as primaryContents does; a content with a role other than these two appears in
// neither selection.
xrchandle<CMDBContentSeq_X12> secondaryContents(xrchandle<CMDBModelAllContent_X12> all) {
    return filterContents(std::move(all), [](const xrchandle<CMDBContent_X12>& c) {
        return c && c->getRole() == mhvxCMDBContentRole_Secondary;
    });
}

// The first primary whose whole name is the CAD name token, bare or with ".zip" added. A name that
// merely contains the token, such as the token followed by ".prt", does not match.
// relocateRelatedModel falls back on this when a model does not have several primaries.
xrchandle<CMDBContent_X12> findPlaceholderPrimary(xrchandle<CMDBModelAllContent_X12> all) {
    const xrchandle<CMDBContentSeq_X12> primaries = primaryContents(std::move(all));
    const xstring zipped = cadNameToken() + ".zip";
    for (int i = 0; primaries && i < primaries->length(); ++i) {
        xrchandle<CMDBContent_X12> c = primaries->get(i);
        const xstring name = c->getName();
        if (name == cadNameToken() || name == zipped)
            return c;
    }
    return nullptr;
}

// Files modelContent under the list that code selects: code 2, for instance, appends it to the
// missing list and leaves the other four alone.
void addToSyncStatus(xrchandle<CMDBSyncStatus_X12> status,
                     xrchandle<CMDBModelOneContent_X12> modelContent, int code) {
    using Getter = xrchandle<CMDBModelOneContentSeq_X12> (CMDBSyncStatus_X12::*)();
    using Setter = void (CMDBSyncStatus_X12::*)(xrchandle<CMDBModelOneContentSeq_X12>);
    struct Field {
        Getter get;
        Setter set;
    };
    // The position in this table is the code's meaning, so reordering the rows would file contents
    // under the wrong status. A new row also needs the upper bound in the check below raised.
    static const Field fields[] = {
        {&CMDBSyncStatus_X12::getNewer, &CMDBSyncStatus_X12::setNewer},
        {&CMDBSyncStatus_X12::getOlder, &CMDBSyncStatus_X12::setOlder},
        {&CMDBSyncStatus_X12::getMissing, &CMDBSyncStatus_X12::setMissing},
        {&CMDBSyncStatus_X12::getRenamed, &CMDBSyncStatus_X12::setRenamed},
        {&CMDBSyncStatus_X12::getSame, &CMDBSyncStatus_X12::setSame},
    };
    // Must come before the table is indexed. A code outside 0 to 4 is dropped without an error.
    if (!status || code < 0 || code > 4)
        return;
    const Field& f = fields[code];
    xrchandle<CMDBModelOneContentSeq_X12> list = (status.get()->*f.get)();
    // A list is made only for its first entry, so a status without entries of a kind keeps a null
    // list there. The setter call at the end is what attaches a newly made one.
    if (!list)
        list = CMDBModelOneContentSeq_X12::create();
    list->append(std::move(modelContent));
    (status.get()->*f.set)(list);
}

// Keeps the members' order, one text for each; null members give an empty list, not null.
xrchandle<xstringsequence> memberPathTexts(xrchandle<xanysequence> members) {
    xrchandle<xstringsequence> list(xstringsequence::create());
    for (int i = 0; members && i < members->length(); ++i)
        list->append(memberPathText(members->get(i)));
    return list;
}

// Classifies a change by which side is present: 0 when only the old content exists, 2 when only
// the new one does, 4 when neither does or info is null. With both present, equal names give 1 and
// differing names 3.
int getModType(xrchandle<CMDBModificationInfo_X12> info) {
    const xrchandle<CMDBModelOneContent_X12> oldContent = info ? info->getOldContent() : nullptr;
    const xrchandle<CMDBModelOneContent_X12> newContent = info ? info->getNewContent() : nullptr;
    if (!oldContent && !newContent)
        return 4;
    if (!newContent)
        return 0;
    if (!oldContent)
        return 2;
    // Both sides are non-null from here on, so the lambdas dereference mc unchecked; only the
    // model or content inside may be missing, which yields a null xstring.
    const auto cadName = [](const xrchandle<CMDBModelOneContent_X12>& mc) {
        const xrchandle<CMDBModel_X12> m = mc->getModel();
        return m ? m->getCadName() : xstring();
    };
    const auto name = [](const xrchandle<CMDBModelOneContent_X12>& mc) {
        const xrchandle<CMDBContent_X12> c = mc->getContent();
        return c ? c->getName() : xstring();
    };
    // Either name differing is enough: the same CAD name with content a.prt becoming b.prt gives
    // 3.
    return cadName(oldContent) == cadName(newContent) && name(oldContent) == name(newContent) ? 1
                                                                                              : 3;
}

// ---------------------------------------------------------------------------
// 3. errors and the content item dump
// ---------------------------------------------------------------------------

void wldeditor_detail::raiseContentEditorErrorK(msgid::Id id, const char* kinds, ...) {
    xstring text;
    va_list args;
    va_start(args, kinds);
    msg_id_to_xstring_kva(&text, id, kinds, args);
    // Has to precede the throw, which leaves the function.
    va_end(args);
    xthrow(xrcunihandle<xthrowable>(new XWLDContentEditor_i(text)));
}

void dumpContentItem(xrchandle<ContentItem_X12> item, const xstring& indent) {
    // Without a detail stream nothing is read from the item at all.
    btkOStream* out = wldDetailStream();
    if (!out)
        return;
    const auto text = [](const xstring& s) { return s.isNull() ? std::string("nil") : s.str(); };
    // The "nil" and "empty" lines carry an extra line break of their own.
    if (!item) {
        *out << indent.str() << "nil"
             << "\n"
             << endl;
        return;
    }
    const std::string p = indent.str() + "    ";
    *out << p << "contentItem::name= " << text(item->getName()) << endl;
    *out << p << "contentItem::Category= " << text(item->getCategory()) << endl;
    *out << p << "contentItem::RootPath= " << text(item->getRootPath()) << endl;
    *out << p << "contentItem::memberPaths= " << endl;
    const xrchandle<xanysequence> members = item->getMemberPaths();
    // A null member list prints "nil" and one of length zero "empty", so the dump keeps the two
    // apart.
    if (!members) {
        *out << p << "nil"
             << "\n"
             << endl;
        return;
    }
    if (members->length() == 0) {
        *out << p << "empty"
             << "\n"
             << endl;
        return;
    }
    // Member paths sit one step deeper than the fields: with an indent of 4 spaces, fields start
    // after 8 and paths after 12.
    const std::string q = p + "    ";
    for (int i = 0; i < members->length(); ++i)
        *out << q << text(memberPathText(members->get(i))) << endl;
}
