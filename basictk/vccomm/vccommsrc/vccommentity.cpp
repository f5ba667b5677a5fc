/*
 * Entities send through the dispatcher of their controller, and the controller hands received
 * messages to the entities in its numbered slots. Sending adds the entity's own number as the
 * sender and fails when there is no controller or dispatcher. In the other direction, Poll waits
 * on the dispatcher, receives one message at a time and passes it to Route, which picks the slots.
 * The controller is an entity itself, so messages can end with it too.
 */
#include "vccomm/vccommentity.h"

#include "vccommqueuelog.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

// ---------------------------------------------------------------------------
// vconfEntity
// ---------------------------------------------------------------------------

vcCommDispatcher* vconfEntity::dispatcher() const {
    return mController ? mController->GetDispatcher() : nullptr;
}

bool vconfEntity::SendMessage(const vcCommIdentityHandle& to, int toEntity,
                              const vcCommMessageHandle& message) {
    vcCommDispatcher* d = dispatcher();
    return d != nullptr && d->SendMessage(mNumber, to, toEntity, message);
}

bool vconfEntity::SendMessage(const vcCommIdentityHandle& to, int toEntity, int id,
                              const char* body, int osid) {
    vcCommDispatcher* d = dispatcher();
    return d != nullptr && d->SendMessage(mNumber, to, toEntity, id, body, osid);
}

bool vconfEntity::Broadcast(int toEntity, const vcCommMessageHandle& message) {
    vcCommDispatcher* d = dispatcher();
    return d != nullptr && d->Broadcast(mNumber, toEntity, message);
}

bool vconfEntity::Broadcast(int toEntity, int id, const char* body, int osid) {
    vcCommDispatcher* d = dispatcher();
    return d != nullptr && d->Broadcast(mNumber, toEntity, id, body, osid);
}

// ---------------------------------------------------------------------------
// vconfEntityController
// ---------------------------------------------------------------------------

vconfEntityController::vconfEntityController() : vconfEntity(2) {
    // The controller is its own controller, so that its sends find a dispatcher. It sits in slot 2
    // under its own number and in slot 0 as the fallback for Route.
    DoStartUpOnActivate();
    mController = this;
    mEntities[0] = this;
    mEntities[2] = this;
}

// A number out of range is ignored, and null empties the slot. The slots hold plain pointers, so
// an entity must be taken out before it is destroyed.
void vconfEntityController::RegisterEntity(int slot, vconfEntity* entity) {
    if (slot < 0 || slot >= kSlots)
        return;
    mEntities[slot] = entity;
    if (entity)
        entity->SetController(this);
}

vconfEntity* vconfEntityController::GetEntity(int number) const {
    return number < 0 || number >= kSlots ? nullptr : mEntities[number];
}

void vconfEntityController::Route(const vcCommMessageHandle& message, int toEntity,
                                  const vcCommIdentityHandle& sender, int senderEntity) {
    // Address 1 reaches every filled slot from 2 to 10 in this fixed order, whatever
    // ProcessMessage returns. Slot 0 is left out; by default it is the controller again, which
    // would hear the message twice.
    if (toEntity == 1) {
        for (int slot : {2, 3, 5, 4, 6, 7, 8, 9, 10})
            if (mEntities[slot])
                mEntities[slot]->ProcessMessage(message, sender, senderEntity);
        return;
    }
    // Address 0 offers the message from slot 10 down to 1 and stops at the first entity whose
    // ProcessMessage returns true.
    if (toEntity == 0) {
        for (int slot = 10; slot >= 1; --slot)
            if (mEntities[slot] && mEntities[slot]->ProcessMessage(message, sender, senderEntity))
                return;
        return;
    }
    // The cast turns a negative number into a huge one, so one comparison covers both ends: -1
    // becomes 4294967295 and falls back to slot 0, as an empty slot does.
    vconfEntity* target = static_cast<unsigned>(toEntity) < kSlots ? mEntities[toEntity] : nullptr;
    if (target == nullptr)
        target = mEntities[0];
    if (target)
        target->ProcessMessage(message, sender, senderEntity);
}

void vconfEntityController::Poll(const btkTimeval& timeout, const Callback& callback, bool once) {
    if (mQueue == nullptr || mDispatcher == nullptr)
        return;
    // The timeout covers the whole call, not each message. A timeout of zero ends the loop before
    // the first wait.
    const btkTime deadline = btkTime::GetTickCount() + timeout;
    btkTimeval remaining = timeout;
    while (btkTime::GetTickCount() < deadline) {
        if (mDispatcher->WaitMessage(remaining)) {
            vcCommMessageHandle message;
            vcCommIdentityHandle sender;
            int toEntity = 0, senderEntity = 0;
            if (!mDispatcher->RecvMessage(message, toEntity, sender, senderEntity))
                continue;
            if (callback) {
                const int id = message.isNull() ? 0 : message.get()->GetNumber(0);
                const char* url = sender.isNull() ? "" : sender.get()->GetURL();
                std::string text = std::to_string(id);
                if (std::strncmp(url, "lan://", 6) != 0)
                    text += std::string(" ") + url;
                callback(text.c_str());
            }
            Route(message, toEntity, sender, senderEntity);
            if (once)
                return;
        }
        remaining = deadline - btkTime::GetTickCount();
    }
}

bool vconfEntityController::Poll(const char* text, const btkTimeval& timeout) {
    vcCommLog("vconfEntityController::Poll for read for entity ", mNumber);
    if (mQueue == nullptr || mDispatcher == nullptr || text == nullptr)
        return false;
    // "<ID>" or "<ID> <URL>": parsed with bounds, never into a fixed buffer.
    const char* p = text;
    char* end = nullptr;
    const long id = std::strtol(p, &end, 10);
    // Text without a leading number is refused, as is a number that would not survive the cast to
    // int below.
    if (end == p || id < INT32_MIN || id > INT32_MAX)
        return false;
    std::string url;
    p = end;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p)) && url.size() < 255)
        url.push_back(*p++);
    if (!mDispatcher->WaitMessage(static_cast<int>(id), url.c_str(), timeout))
        return false;
    vcCommMessageHandle message;
    vcCommIdentityHandle sender;
    int toEntity = 0, senderEntity = 0;
    if (!mDispatcher->RecvMessage(message, toEntity, sender, senderEntity))
        return false;
    Route(message, toEntity, sender, senderEntity);
    return true;
}
