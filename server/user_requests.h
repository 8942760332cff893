// The requests of the user store that need no finger on the sensor: counting, walking and
// listing the users, a user's info, deleting users and fingers, renaming.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "server/dispatch.h"
#include "server/user_store.h"

inline constexpr uint32_t kRecordUserId = offsetof(WGUserRecord, szUserID);
inline constexpr uint32_t kRecordDisplayName = offsetof(WGUserRecord, szDisplayName);

// Why the user record at `at` is refused: a user ID or display name that does not end inside
// its field. Nothing for a well-formed record. The client hears this at once, as the result of
// its request: any local account can send such a record, and one an application built by
// mistake must not leave it waiting for an answer.
std::optional<Outcome> UserRecordRefusal(const Request& request, uint32_t at);

// Texts of a record that passed UserRecordRefusal.
std::string UserIdAt(const Request& request, uint32_t at);
std::string DisplayNameAt(const Request& request, uint32_t at);
// A user into a 100-byte record.
void PutUser(uint8_t* record, const StoredUser& user);

// How a store operation went, as the client hears it.
Outcome StoreResult(StoreOutcome outcome);
// A shared store's database is away: the server is connecting again by itself.
inline constexpr Outcome kStoreAway = {
    WG_FUNCTION_FAILED, kDetailServerFault,
    "The user store's database cannot be reached; the server keeps trying to reconnect."};

void ServeNumberUsers(ServerState& state, const Request& request, Session* session);
void ServeNextUser(ServerState& state, const Request& request, Session* session);
void ServeListOfAllUsers(ServerState& state, const Request& request, Session* session);
void ServeUserInfo(ServerState& state, const Request& request, Session* session);
void ServeDeleteUser(ServerState& state, const Request& request, Session* session);
void ServeDeleteFinger(ServerState& state, const Request& request, Session* session);
void ServeSetDisplayName(ServerState& state, const Request& request, Session* session);
void ServeDeleteAllUsers(ServerState& state, const Request& request, Session* session);
