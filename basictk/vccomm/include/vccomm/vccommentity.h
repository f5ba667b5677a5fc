#pragma once
// Entities and the entity controller.
//
// An entity is a state machine with a number that takes part in
// communication. The controller (itself entity 2) holds up to eleven
// entities by number; the pumping thread calls its Poll, which takes the
// messages the dispatcher received for this process and routes each by the
// entity number of its To address:
//   1   broadcast: slots 2, 3, 5, 4, 6, 7, 8, 9, 10 in that order
//   0   the first of slots 10 down to 1 that takes it
//   n   slot n when present, else slot 0 (the default entity)

#include "vccomm/vccommdispatch.h"
#include "vccomm/vccommfsm.h"

#include <functional>

class vcCommQueue;
class vconfEntityController;

class vconfEntity : public vcStateMachine {
public:
    explicit vconfEntity(int number) : mNumber(number) {}

    virtual bool SendMessage(const vcCommIdentityHandle& to, int toEntity,
                             const vcCommMessageHandle& message);
    virtual bool SendMessage(const vcCommIdentityHandle& to, int toEntity, int id, const char* body,
                             int osid);
    virtual bool Broadcast(int toEntity, const vcCommMessageHandle& message);
    virtual bool Broadcast(int toEntity, int id, const char* body, int osid);
    virtual void SetController(vconfEntityController* controller) { mController = controller; }

    int GetEntityNumber() const { return mNumber; }
    vconfEntityController* GetController() const { return mController; }

protected:
    vcCommDispatcher* dispatcher() const;

    int mNumber;
    vconfEntityController* mController = nullptr;
};

class vconfEntityController : public vconfEntity {
public:
    static constexpr int kSlots = 11;
    using Callback = std::function<void(const char* text)>;

    vconfEntityController();
    ~vconfEntityController() override = default;

    void RegisterEntity(int slot, vconfEntity* entity);
    vconfEntity* GetEntity(int number) const;
    void SetQueue(vcCommQueue* queue) { mQueue = queue; }
    void SetDispatcher(vcCommDispatcher* dispatcher) { mDispatcher = dispatcher; }
    vcCommQueue* GetQueue() const { return mQueue; }
    vcCommDispatcher* GetDispatcher() const { return mDispatcher; }

    // Pumps messages for at most `timeout`; with `once`, returns after the
    // first routed message.
    void Poll(const btkTimeval& timeout, const Callback& callback, bool once);
    // Waits for one message named by "<ID>" or "<ID> <URL>" and routes it.
    bool Poll(const char* text, const btkTimeval& timeout);

    // Routes one message as Poll does.
    void Route(const vcCommMessageHandle& message, int toEntity, const vcCommIdentityHandle& sender,
               int senderEntity);

private:
    vcCommQueue* mQueue = nullptr;
    vcCommDispatcher* mDispatcher = nullptr;
    vconfEntity* mEntities[kSlots] = {};
};
