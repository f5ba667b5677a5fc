/*
 * Runs a state machine's changes between numbered states, 0 being the inactive one. ProcessMessage
 * offers a message to the state's handler and then to the transition step, and MakeTransition
 * completes a transition or begins one that a message may end later. ChangeState and Deactivate
 * call the leave, enter, activate and deactivate handlers in order, but store no new state
 * themselves.
 */
#include "vccomm/vccommfsm.h"

#include "vccommqueuelog.h"

#include "btk/abort.h"

#include <string>

int vcStateMachine::DoStartUpOnActivate() {
    mTransitionStatus = 0;
    mTransitionTarget = 0;
    mTransitionOSID = 0;
    return 0;
}

bool vcStateMachine::DoHandleState(int, int, bool& accepted) {
    accepted = false;
    return false;
}

bool vcStateMachine::DoHandleMessage(const vcCommMessageHandle&, const vcCommIdentityHandle&, int) {
    vcCommLog("Warning in DoHandleMessage return false: unable to process");
    vcCommLog("State is ", GetState());
    return false;
}

bool vcStateMachine::ProcessMessage(const vcCommMessageHandle& message,
                                    const vcCommIdentityHandle& sender, int senderEntity) {
    if (message.isNull()) {
        _btkAbort("vcStateMachine::ProcessMessage():\n\tInvalid (null) message is detected",
                  "basictk/vccomm/vccommsrc/vccommfsm", 74);
        return false;
    }
    // Both steps run whatever the first one returns, and the handler goes first; success of either
    // is enough.
    const bool handled = DoHandleMessage(message, sender, senderEntity);
    const bool r =
        message.get()->GetNumber(2) != 0 ? DoEndTransition(message) : DoMessageTransition(message);
    return r || handled;
}

bool vcStateMachine::MakeTransition(int target, int number) {
    const bool ok = number == 0 ? DoCompleteTransition(target) : DoBeginTransition(target, number);
    if (!ok)
        // The system's own text: kept verbatim.
        vcCommLog("Error in vcStateMachine::MakeTransition ", "can not make transition to state ",
                  target, ". Current state is ", GetState());
    return ok;
}

// A null message gives number 0, which completes the transition at once instead of beginning one.
bool vcStateMachine::MakeTransition(int target, const vcCommMessageHandle& message) {
    return MakeTransition(target, message.isNull() ? 0 : message.get()->GetNumber(0));
}

bool vcStateMachine::ChangeState(int current, int target) {
    bool accepted = true;
    bool r = false;
    if (current != 0) {
        r = DoHandleState(current, kLeave, accepted);
    } else {
        DoStartUpOnActivate();
        DoActivate();
    }
    if (target == 0) {
        // Target 0 deactivates even if the current state refused to be left.
        r = DoDeactivate();
        DoShutDownOnDeactivate();
        return r;
    }
    if (!accepted)
        return r;  // the current state refused to be left
    r = DoHandleState(target, kEnter, accepted);
    if (r && accepted)
        return true;
    // The old state has already been left, so it is entered again: going from 3 to 5, a refusal by
    // 5 gives leave 3, enter 5, enter 3.
    if (current != 0)
        DoHandleState(current, kEnter, accepted);
    return r;
}

bool vcStateMachine::Deactivate() {
    if (mTransitionStatus == 1)
        DoCancelTransition();
    const int state = GetState();
    if (state != 0) {
        bool accepted = true;
        // The answer in accepted is ignored here: a state cannot hold up Deactivate.
        DoHandleState(state, kLeave, accepted);
    } else {
        DoStartUpOnActivate();
        DoActivate();
    }
    const bool r = DoDeactivate();
    DoShutDownOnDeactivate();
    return r;
}
