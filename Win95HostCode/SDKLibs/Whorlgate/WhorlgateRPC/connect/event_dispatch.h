// The transaction registration and the event dispatch thread that hands a callback
// transaction's events to the application.
#pragma once

#include <cstdint>

#include "whorlgate/wg_transaction.h"

// Stores callback, user value and active flag together; `bNewTransaction` moves the counter on.
// Returns the counter as this call left it: with `bNewTransaction`, the new transaction's id
// (read under the same lock, so that an event ending the transaction at once cannot hide it).
uint32_t SetEventRegistration(WGTransactionCallback pCallback, uint32_t uiUserValue, bool bActive,
                          bool bNewTransaction);
void GetEventRegistration(WGTransactionCallback* ppCallback, uint32_t* puiUserValue);
// Ends the current transaction: no callback, user value 0, not active; the counter stays.
// Off the event thread it first lets a callback under way return (up to 2 seconds): from its
// return on, the callback is not running and is not called again.
void ClearEventRegistration();
uint32_t CurrentTransactionId();
bool IsTransactionActive();
bool IsCallbackMode();

// The thread is named kEventThreadName, so that it can be told from the application's own.
inline constexpr const char* kEventThreadName = "wgrpc events";
void StartEventThread();
// False when the thread did not end within 2 seconds (a callback that does not return): it is
// left running.
bool StopEventThread();
