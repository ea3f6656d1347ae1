// core/shop_state.h: the shop state `DB`, one JSON object whose members are
// the shop's collections (each under "tavoni:{collection}"; which there are
// and how their records change is core/collections.h's table) plus members
// held only in memory. Owns every collection's default, loading (32 reads
// side by side, each bounded at 2500 ms), reconciliation with the shop server
// after sign-in, and `save`. Features change DB through core/changes.h.
//
// A collection whose read failed, timed out or did not parse is remembered as
// not loaded.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/json.h"
#include "core/result.h"

// The 32 collections read at sign-in, in the collection table's order.
const std::vector<std::string>& collectionNames();

json defaultSettings();  // as a load fills an absent settings object
json initialState();     // before anything is loaded
json sampleProduct();

// The collection `name` as the state holds it, given what storage returned
// (nothing, or the parsed stored value): defaults and repairs applied.
// Nothing means the member stays absent (`services`).
std::optional<json> collectionFromStored(const std::string& name, const std::optional<json>& stored);

struct LoadedState {
  json state;
  std::set<std::string> notLoaded;  // read failed, timed out or did not parse
  std::set<std::string> defaulted;  // stored nowhere yet: the records shown are the default's
};
Task<LoadedState> loadState();
// Reads the collection `name` anew from the store into DB: for a change of
// what the user may read, which pulling changes alone would not bring.
// False (logged) when it could not be read; DB keeps what it held.
Task<bool> reloadCollection(std::string name);

// The shop state of this page and what its last load could not read.
json& DB();
std::set<std::string>& notLoadedCollections();
bool stateLoaded();  // DB came from a load, not the initial values
void replaceState(LoadedState loaded);
void resetStateForTests();  // back to the initial state, as at page load

// Merges the shop server's chart of accounts into the custom accounts: new
// codes (trimmed, non-empty) are appended in the server's order; existing
// accounts are never changed.
void mergeServerAccounts(json& customAccounts, const json& serverAccounts);

// With a session: the five reads of the shop server's records of truth,
// applied to `state`. Without a session, `state` is returned unchanged.
Task<json> hydrateAuthenticatedServerState(json state);

struct ShopProfile {
  std::string name, businessType;
};
// Puts the shop's public name and type into the settings; nothing when the
// server gives no name.
Task<std::optional<ShopProfile>> hydrateRegisteredShopProfile();

// The collection `key` of DB as JSON text. The journal, the stock movements
// and the sales only ever gain records at the end (a sale line's sync marks
// aside, which markSaleSynced announces through collectionEdited), so their
// text is kept and only new records are serialised: a sale costs the same in
// a shop with a long history as in a new one.
std::string collectionText(const std::string& key);
void appendCollectionText(std::string& out, const std::string& key);  // the same, added to `out`
// Records before the end of `key` changed: its next text is made whole.
void collectionEdited(const std::string& key);

// Sends this device's changes (core/changes.h) to the shop server and
// pulls other devices' changes (core/sync.h). Refuses, in words the user is
// shown, when the role may not write the collection `key` or the server
// refused a change (which is undone in DB). The server out of reach is not a
// refusal: the changes wait in the device's outbox and are logged. Without
// the server's store the device is the store: `key` is kept whole on it,
// unless it could not be loaded (its stored copy is kept).
Task<Result<void>> save(std::string key);
