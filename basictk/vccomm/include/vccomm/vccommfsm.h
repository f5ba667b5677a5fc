#pragma once
// State machines: everything that reacts to messages.
//
// A machine has a current state, takes one message at a time and hands it to
// the handler its state names; transitions move it between states. The
// protocol slots (DoActivate ... DoEndTransition) are what a concrete,
// table-driven machine implements; this base gives their defaults and the
// operations built on them. One thread (the one that pumps the entity
// controller) runs a machine.

#include "vccomm/vccommrectypes.h"

class vcStateMachine {
public:
    static constexpr int kEnter = 0;
    static constexpr int kLeave = 1;

    vcStateMachine() = default;
    virtual ~vcStateMachine() = default;

    // Protocol slots, in order.
    virtual bool DoActivate() { return true; }
    virtual bool DoDeactivate() { return true; }
    virtual int DoStartUpOnActivate();
    virtual void DoShutDownOnDeactivate() {}
    virtual bool DoHandleState(int state, int action, bool& accepted);
    virtual int GetState() { return 0; }
    virtual bool DoHandleMessage(const vcCommMessageHandle& message,
                                 const vcCommIdentityHandle& sender, int senderEntity);
    virtual bool DoMessageTransition(const vcCommMessageHandle& message) {
        (void)message;
        return false;
    }
    virtual bool DoCompleteTransition(int target) {
        (void)target;
        return false;
    }
    virtual bool DoBeginTransition(int target, int awaitedOSID) {
        (void)target;
        (void)awaitedOSID;
        return false;
    }
    virtual bool DoCancelTransition() { return false; }
    virtual bool DoEndTransition(const vcCommMessageHandle& reply) {
        (void)reply;
        return false;
    }

    // True when the message was handled (by its handler or a transition).
    bool ProcessMessage(const vcCommMessageHandle& message, const vcCommIdentityHandle& sender,
                        int senderEntity);
    // Number 0: a direct transition; otherwise one that the reply carrying
    // that number as its OSID ends.
    bool MakeTransition(int target, int number);
    bool MakeTransition(int target, const vcCommMessageHandle& message);
    bool ChangeState(int current, int target);
    bool Activate(int initial) { return ChangeState(0, initial); }
    bool Deactivate();

    int GetTransitionStatus() const { return mTransitionStatus; }
    int GetTransitionOSID() const { return mTransitionOSID; }

protected:
    int mTransitionStatus = 0;  // 1 while a begun transition waits for its reply
    int mTransitionTarget = 0;
    int mTransitionOSID = 0;
};
