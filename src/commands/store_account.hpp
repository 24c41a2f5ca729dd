#pragma once

// The account the local store belongs to. A session that ends without the wipe (an expired
// session) leaves the store, its queue and the managed folders of the Drive in place for the
// same account's next sign-in. When another account signs in, nothing of the previous account
// may reach it: its unsent work goes to the recovery folder, and the store and the managed
// folders start clean (the first sync then builds the Drive from the new account's snapshot).

#include <expected>
#include <string>

namespace vantel::lib {
struct AppState;
}

namespace vantel::commands {

struct AuthUserInfo;

// "<account id>/<user id>": the owner recorded in the store.
std::string store_account_of(const AuthUserInfo& user);

// Called by a sign-in before the session starts (no watcher, no scheduler, no cycle yet): starts
// clean when the store belongs to another account (or its owner cannot be read), then records
// `user`'s account as the owner. A store of an earlier version without an owner belongs to the
// user named by its "user_info"; with neither, it is taken over as it is. Fails, and the sign-in
// with it, when the previous account's store could not be cleared (it would be sent otherwise).
std::expected<void, std::string> claim_store_for(lib::AppState& state, const AuthUserInfo& user);

} // namespace vantel::commands
