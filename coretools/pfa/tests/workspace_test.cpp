// Host callbacks with a fake host, the workspace roles and the root rule,
// the alternate model name, the PDM guard and the "ctpfa" channel.

#include "coretools/pfa.h"

#include "coretools/notify.h"

#include "ct_reports.h"
#include "pfa_testloc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using cttest::ReportCapture;

// The two roots the fake host hands out. An empty string stands for a host without that root, and
// both outlive a test, so a test that sets them clears them again.
std::u16string gWorkspace;
std::u16string gCommonspace;
// Roles asked for and names passed, in call order. Tests compare the whole list, so an entry left
// by an earlier test would break them.
std::vector<std::string> gHostCalls;

// Any role other than PDM_WORKSPACE gets the common root. The pointer leads into the global
// string, so it holds only until that string is next changed.
const wchar16* workspaceRoles(const char* role) {
    gHostCalls.push_back(role);
    const std::u16string& root = std::string(role) == "PDM_WORKSPACE" ? gWorkspace : gCommonspace;
    return root.empty() ? nullptr : root.c_str();
}

// Installs the callbacks for as long as the object lives. The lambdas capture nothing, which lets
// them convert to plain function pointers, and their results are simple arithmetic on the
// arguments, so a wrapper that drops one gives a different number.
struct FakeHost {
    explicit FakeHost(bool withSlot1) {
        pfa_set_host_callbacks(
            withSlot1 ? workspaceRoles : nullptr, nullptr,
            [](pfa_host_word reg, int a, const void*, int b, const void*) {
                return int(reg) + a + b;
            },
            [](pfa_host_word reg, int type, int mask, void*) { return int(reg) * type * mask; },
            [](pfa_host_word, int count, const void*, int flags, void*) { return count + flags; },
            [](int a) { return -a; },
            [](pfa_host_word item, const char* name) {
                gHostCalls.push_back(name);
                return int(item);
            },
            [](pfa_host_word* item) { *item = 0; }, [](pfa_host_word* handle) { *handle = -1; },
            nullptr, nullptr);
    }
    // Empties all eleven slots, also when a failed ASSERT leaves the test early, so no later test
    // reaches this host.
    ~FakeHost() {
        pfa_set_host_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr);
    }
};

// With no role callback neither root can be had, so no path is inside. Nothing here clears
// gHostCalls, so the count of 0 needs it empty on entry.
TEST(PfaWorkspace, RolesWithoutSlot1) {
    FakeHost host(false);
    wchar16 out[PFA_WS_ROOT_CAP];
    EXPECT_EQ(get_pdm_workspace_w(out), PFA_E_INVALID_NAME);
    EXPECT_EQ(get_pdm_commonspace_w(out), PFA_E_INVALID_NAME);
    EXPECT_EQ(wpath_in_pdm_space(u"C:\\ws\\x"), 0);
    EXPECT_EQ(gHostCalls.size(), 0u);
}

TEST(PfaWorkspace, RolesAndTheRootRule) {
    FakeHost host(true);
    gWorkspace = u"C:\\ws";
    gCommonspace = u"D:\\common\\";
    wchar16 out[PFA_WS_ROOT_CAP];
    ASSERT_EQ(get_pdm_workspace_w(out), 0);
    EXPECT_EQ(std::u16string(out), gWorkspace);
    ASSERT_EQ(get_pdm_commonspace_w(out), 0);
    EXPECT_EQ(std::u16string(out), gCommonspace);
    // Each getter asks the host once, under its own role name, and the list shows the workspace
    // was asked for first.
    EXPECT_EQ(gHostCalls, (std::vector<std::string>{"PDM_WORKSPACE", "PDM_COMMONSPACE"}));

    // A root longer than the buffer is reported, never copied cut short.
    wchar16 small[6];
    // "C:\ws" is 5 units and needs a sixth for the terminator: a capacity of 5 is refused and
    // leaves an empty string, 6 is just enough.
    EXPECT_EQ(get_pdm_workspace_w(small, 5), PFA_E_NO_SPACE);
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(get_pdm_workspace_w(small, 6), 0);

    // A path is inside when it starts with a root, case included, and the match ends at a
    // separator or at the path's end. "C:\ws2\x" shares all five units of "C:\ws" but goes on with
    // '2', so it is outside. The common root ends with its own separator, which must match too:
    // "D:\common" is outside.
    const struct {
        const char16_t* path;
        int inside;
    } rows[] = {
        {u"C:\\ws\\x", 1},
        {u"C:\\ws", 1},
        {u"C:\\ws/x", 1},
        {u"C:\\ws2\\x", 0},
        {u"C:\\w", 0},
        {u"c:\\ws\\x", 0},
        {u"D:\\common\\a", 1},
        {u"D:\\common\\", 1},
        {u"D:\\common", 0},
        {u"D:\\commonx\\a", 0},
        {u"", 0},
    };
    // The message narrows each unit to a char, which is enough because the rows are plain ASCII.
    for (const auto& r : rows)
        EXPECT_EQ(wpath_in_pdm_space(r.path), r.inside)
            << std::string(r.path, r.path + std::char_traits<char16_t>::length(r.path));
    EXPECT_EQ(wpath_in_pdm_space(nullptr), 0);

    gWorkspace = u"C:\\ws\\";  // a root ending with a separator
    EXPECT_EQ(wpath_in_pdm_space(u"C:\\ws\\x"), 1);
    EXPECT_EQ(wpath_in_pdm_space(u"C:\\ws2"), 0);
    gWorkspace.clear();  // the host has no workspace: only the common space counts
    EXPECT_EQ(get_pdm_workspace_w(out), PFA_E_INVALID_NAME);
    EXPECT_EQ(wpath_in_pdm_space(u"D:\\common\\b"), 1);
    // The globals outlive this test, so the second root and the recorded calls are emptied for the
    // tests that follow.
    gCommonspace.clear();
    gHostCalls.clear();
}

TEST(PfaWorkspace, HostCallbackWrappers) {
    {
        // The inner block ends this host's life before the empty-slot checks below.
        FakeHost host(true);
        gHostCalls.clear();
        // The sums and products follow the lambdas: 10 + 2 + 3 = 15, 2 * 3 * 4 = 24, and 4 + 8 =
        // 12 with the first word ignored.
        EXPECT_EQ(pfa_host_callback_3(10, 2, nullptr, 3, nullptr), 15);
        EXPECT_EQ(pfa_host_callback_4(2, 3, 4, nullptr), 24);
        EXPECT_EQ(pfa_host_callback_5(0, 4, nullptr, 8, nullptr), 12);
        EXPECT_EQ(pfa_host_callback_6(9), -9);
        EXPECT_EQ(pfa_host_callback_7(5, "model"), 5);
        EXPECT_EQ(gHostCalls, std::vector<std::string>{"model"});
        pfa_host_word item = 77;
        pfa_host_callback_8(&item);
        EXPECT_EQ(item, 0);
        pfa_host_callback_9(&item);
        EXPECT_EQ(item, -1);
    }
    // Empty slots answer 0 and leave their arguments alone.
    EXPECT_EQ(pfa_host_callback_3(10, 2, nullptr, 3, nullptr), 0);
    EXPECT_EQ(pfa_host_callback_6(9), 0);
    // 77 is neither the 0 nor the -1 the fake host writes, so any write through the pointer would
    // show.
    pfa_host_word item = 77;
    pfa_host_callback_8(&item);
    pfa_host_callback_9(&item);
    EXPECT_EQ(item, 77);

    // A pointer survives the trip through the host's words.
    int target = 0;
    // Named values are matched with case: "Instance" misses what "instance" stored, and a miss or
    // a null name answers 0.
    pfa_set_host_named_value("instance", reinterpret_cast<pfa_host_word>(&target));
    EXPECT_EQ(reinterpret_cast<int*>(pfa_get_host_named_value("instance")), &target);
    EXPECT_EQ(pfa_get_host_named_value("Instance"), 0);
    EXPECT_EQ(pfa_get_host_named_value(nullptr), 0);
    EXPECT_EQ(pfa_host_set_ndreg(reinterpret_cast<pfa_host_word>(&target)), 0);
    EXPECT_EQ(pfa_host_ndreg(), reinterpret_cast<pfa_host_word>(&target));
    EXPECT_EQ(pfa_host_set_making_instance(1), 0);
    EXPECT_EQ(pfa_host_making_instance(), 1);
    // The host's words go back to none: later tests see no host.
    pfa_set_host_named_value(nullptr, 0);
    // The word still holds the address of target, a local that is gone once the test returns.
    pfa_host_set_ndreg(0);
    pfa_host_set_making_instance(0);
}

// One alternate name is held at a time. The key must match in full but in any case: "bOLT_m6"
// finds "Bolt_M6", while its beginning "bolt" does not.
TEST(PfaWorkspace, AlternateModelName) {
    wchar16* value = nullptr;
    EXPECT_EQ(alt_model_name_is_set(), 0);
    EXPECT_EQ(alt_model_name_lookup("bolt", &value), PFA_E_INVALID_NAME);
    ASSERT_EQ(alt_model_name_set("Bolt_M6", u"bolt_m6_rev2"), 0);
    EXPECT_EQ(alt_model_name_is_set(), 1);
    EXPECT_EQ(alt_model_name_lookup("bOLT_m6", &value), 0);
    EXPECT_EQ(std::u16string(value), u"bolt_m6_rev2");
    EXPECT_EQ(alt_model_name_lookup("bolt", &value), PFA_E_INVALID_NAME);
    // A miss also nulls the caller's pointer, so the value of the previous hit is not mistaken for
    // an answer.
    EXPECT_EQ(value, nullptr);

    // Over-long keys and values are refused and change nothing.
    EXPECT_EQ(alt_model_name_set(std::string(264, 'k').c_str(), u"v"), PFA_E_INVALID_INPUT);
    EXPECT_EQ(alt_model_name_set("k", std::u16string(260, u'v').c_str()), PFA_E_INVALID_INPUT);
    // The longest pair accepted: 263 characters of key and 259 units of value, one less each than
    // the refused lengths above.
    EXPECT_EQ(alt_model_name_set(std::string(263, 'k').c_str(), std::u16string(259, u'v').c_str()),
              0);
    EXPECT_EQ(alt_model_name_lookup(std::string(263, 'K').c_str(), &value), 0);
    EXPECT_EQ(std::u16string(value).size(), 259u);

    pfa* h = pfatest::newTestHandle();
    EXPECT_EQ(alt_model_pfa_set(h), 0);
    EXPECT_EQ(alt_model_pfa_get(), h);
    // Clearing drops the stored handle along with the name. It comes before the test frees h, so
    // no pointer to a freed handle stays behind.
    EXPECT_EQ(alt_model_name_clear(), 0);
    EXPECT_EQ(alt_model_name_lookup(std::string(263, 'k').c_str(), &value), PFA_E_INVALID_NAME);
    EXPECT_EQ(alt_model_pfa_get(), nullptr);
    pfa_free_kdx_file(&h);
}

TEST(PfaWorkspace, GuardAndCacheSettings) {
    pfa* h = pfatest::newTestHandle();
    EXPECT_EQ(pfa_check_pdm_location(h), 0);  // no PDM location type here
    // The setter answers the previous setting: 1 at first, then the 0 just stored.
    EXPECT_EQ(set_pdm_location_guard(0), 1);
    EXPECT_EQ(set_pdm_location_guard(0), 0);
    EXPECT_EQ(pfa_check_pdm_location(h), 0);
    EXPECT_EQ(get_dir_cache_max(), 256);
    EXPECT_EQ(pfa_dir_cache_mutex_init(), 0);
    pfa_free_kdx_file(&h);
}

// Writes handler, id and data as one string: 'a', 0 and 10 give "a0:10". The longest result, with
// a 32-bit id and a 64-bit long, takes 34 bytes with its terminator.
std::string label(char who, int id, intptr_t data) {
    char text[48];
    std::snprintf(text, sizeof text, "%c%d:%ld", who, id, static_cast<long>(data));
    return text;
}

std::vector<std::string> gEvents;
void onA(int id, intptr_t data) { gEvents.push_back(label('a', id, data)); }
void onB(int id, intptr_t data) { gEvents.push_back(label('b', id, data)); }

// The handlers of one event, in order, as a walk delivers them.
std::vector<std::string> walk(int event) {
    // Reads the registrations without calling them, so gEvents stays untouched. The position must
    // be initialised for the same key and event before the first step.
    std::vector<std::string> seen;
    Kdx_notify_pos pos;
    kdx_notifications_init_loop(ctpfa_app_key(), event, &pos);
    kdx_notify_fn fn = nullptr;
    int id = -1;
    intptr_t data = 0;
    while (kdx_notifications_get_next(ctpfa_app_key(), event, &pos, &fn, &id, &data))
        seen.push_back(label(fn == onA ? 'a' : 'b', id, data));
    // Whatever is not onA is labelled 'b', so this fits only events whose handlers are onA and
    // onB.
    return seen;
}

// The channel's handlers still registered at the end go with the test, so
// later opens notify none.
struct ChannelHandlersRemoved {
    ~ChannelHandlersRemoved() {
        // One removal takes away a single registration, and a handler may be added several times,
        // hence the inner loop.
        for (int event : {CTPFA_EVENT_BEFORE_OPEN, CTPFA_EVENT_AFTER_OPEN})
            for (kdx_notify_fn fn : {onA, onB})
                while (kdx_notification_is_added(ctpfa_app_key(), event, fn))
                    ctpfa_notification_remove(event, fn);
    }
};

TEST(PfaWorkspace, TheCtpfaChannel) {
    ReportCapture reports;
    // Declared after the report capture and so destroyed before it: reports made during the
    // cleanup are still captured.
    const ChannelHandlersRemoved removed;
    const int key = ctpfa_app_key();
    ASSERT_GE(key, 0);
    EXPECT_EQ(ctpfa_app_key(), key);
    // Registered once: the registry refuses the name again.
    EXPECT_EQ(kdx_notification_add_application("ctpfa"), -1);
    EXPECT_TRUE(reports.reported("kdx_notification_add_application",
                                 "attempted to duplicate application name ctpfa!"));

    // Static, because a lambda without captures could not otherwise change it, and one with
    // captures would not convert to a function pointer.
    static int released = 0;
    const auto release = [](intptr_t* data) { released += int(*data); };
    // Adding answers the new id. Ids count from 0 for each event: three handlers before the open
    // get 0, 1 and 2, and the first one after it gets 0 again.
    EXPECT_EQ(ctpfa_notification_add(CTPFA_EVENT_BEFORE_OPEN, onA, 10, release), 0);
    EXPECT_EQ(ctpfa_notification_add(CTPFA_EVENT_BEFORE_OPEN, onB, 20, nullptr), 1);
    EXPECT_EQ(ctpfa_notification_add(CTPFA_EVENT_BEFORE_OPEN, onA, 30, release), 2);
    EXPECT_EQ(ctpfa_notification_add(CTPFA_EVENT_AFTER_OPEN, onB, 40, nullptr), 0);
    EXPECT_EQ(walk(CTPFA_EVENT_BEFORE_OPEN), (std::vector<std::string>{"a0:10", "b1:20", "a2:30"}));

    // Removal by function takes the newest match, so a2:30 goes, a0:10 stays, and the release
    // callback adds 30.
    ctpfa_notification_remove(CTPFA_EVENT_BEFORE_OPEN, onA);  // the last registration of onA
    EXPECT_EQ(released, 30);
    EXPECT_EQ(walk(CTPFA_EVENT_BEFORE_OPEN), (std::vector<std::string>{"a0:10", "b1:20"}));
    ctpfa_notification_remove_id(CTPFA_EVENT_BEFORE_OPEN, 1);
    EXPECT_EQ(walk(CTPFA_EVENT_BEFORE_OPEN), (std::vector<std::string>{"a0:10"}));
    EXPECT_EQ(walk(CTPFA_EVENT_AFTER_OPEN), (std::vector<std::string>{"b0:40"}));
    ctpfa_notification_remove_id(CTPFA_EVENT_BEFORE_OPEN, 1);
    EXPECT_TRUE(reports.reported("kdx_notification_remove_id", "notify id 1 not found"));
    EXPECT_EQ(ctpfa_notification_add(CTPFA_EVENT_BEFORE_OPEN, nullptr, 0, nullptr), -1);
    // Only a0:10 is left on this event. The handler b0:40 belongs to the other event and must not
    // run.
    EXPECT_EQ(kdx_notifications_call_all(key, CTPFA_EVENT_BEFORE_OPEN), 0);
    EXPECT_EQ(gEvents, std::vector<std::string>{"a0:10"});
}

}  // namespace
