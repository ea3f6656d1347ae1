// server/etims.cpp: see etims.h. The outcome of an initialisation is kept
// with the details that produced it, in one row per shop.
#include "server/etims.h"

#include <algorithm>
#include <cctype>

#include "core/text.h"
#include "server/http.h"
#include "server/sqlite_store.h"

using namespace sqlite_store;

namespace {

// Checks a shop's device details, runs them through an EtimsService and keeps the outcome in one
// row per shop. checkedEtimsDetails yields the trimmed details; configureEtims neither trims nor
// checks them again, so they should pass through that function first. A refused initialisation is
// not an error to the caller of configureEtims: it is stored and returned like a success, with the
// reason in lastError. findEtimsConfig reads the same row back under the same store mutex.
bool allDigits(std::string_view text) {
  // Empty text passes, so callers test the length themselves. The unsigned char parameter keeps
  // bytes above 127 from reaching isdigit as negative values.
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

EtimsService etimsSimulator() {
  // A few families of the item classification list, enough to pick from.
  static const std::vector<EtimsClassification> sample = {
      {"10101500", "Livestock"},
      {"44121600", "Desk supplies"},
      {"50131700", "Milk and butter products"},
      {"50161500", "Chocolate and sugars and sweeteners"},
      {"50202300", "Non alcoholic beverages"},
      {"51101500", "Antibacterials"},
      {"53131600", "Bath and body"},
      {"90101500", "Restaurants and catering"},
  };
  return {[](const EtimsDetails&) -> Result<void> { return {}; },
          [](int limit) -> Result<std::vector<EtimsClassification>> {
            // The limit is raised to zero before the cast, since a negative one would become a
            // huge size. With eight samples, -3 gives 0, 5 gives 5 and 100 gives 8.
            auto count = std::min<std::size_t>(sample.size(), std::size_t(std::max(limit, 0)));
            return std::vector<EtimsClassification>(sample.begin(), sample.begin() + std::ptrdiff_t(count));
          }};
}

Result<EtimsDetails> checkedEtimsDetails(EtimsDetails details) {
  details.pin = trim(details.pin);
  details.branchId = trim(details.branchId);
  details.deviceSerial = trim(details.deviceSerial);
  const std::string& pin = details.pin;
  // The size test comes first so that the indexes and substr stay in range. P051234567X splits
  // into P, 051234567 and X; lower-case letters are refused, not converted.
  bool pinShape = pin.size() == 11 && (pin[0] == 'A' || pin[0] == 'P') && allDigits(pin.substr(1, 9)) &&
                  std::isupper(static_cast<unsigned char>(pin[10]));
  if (!pinShape) return Error{"The KRA PIN is a letter (A or P), nine digits and a letter, e.g. P051234567X."};
  if (details.branchId.size() != 2 || !allDigits(details.branchId))
    return Error{"The branch is two digits; 00 is the head office."};
  const std::string& serial = details.deviceSerial;
  bool serialShape = !serial.empty() && serial.size() <= 40 && std::all_of(serial.begin(), serial.end(), [](unsigned char c) {
                       return std::isalnum(c) || c == '-' || c == '_';
                     });
  if (!serialShape) return Error{"The device serial is 1-40 letters, digits, - or _."};
  return details;
}

EtimsConfig configureEtims(Store& store, const std::string& shopId, const EtimsDetails& details,
                           const EtimsService& service) {
  // Runs before the mutex is taken, so a slow service does not hold up other users of the store.
  auto initialized = service.initialize(details);
  EtimsConfig config{details, initialized ? "INITIALIZED" : "INIT_FAILED", bool(initialized),
                     initialized ? "" : initialized.error().message};
  std::lock_guard lock(store.mutex);
  // One upsert replaces all the columns together, so a success also clears the error text of an
  // earlier failure.
  auto statement = prepare(store,
                           "INSERT INTO etims_config (shop_id, pin, branch_id, device_serial, status, initialized, "
                           "last_error, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
                           "ON CONFLICT (shop_id) DO UPDATE SET pin = excluded.pin, branch_id = excluded.branch_id, "
                           "device_serial = excluded.device_serial, status = excluded.status, "
                           "initialized = excluded.initialized, last_error = excluded.last_error, "
                           "updated_at = excluded.updated_at");
  bindText(statement.get(), 1, shopId);
  bindText(statement.get(), 2, details.pin);
  bindText(statement.get(), 3, details.branchId);
  bindText(statement.get(), 4, details.deviceSerial);
  bindText(statement.get(), 5, config.status);
  sqlite3_bind_int(statement.get(), 6, config.initialized ? 1 : 0);
  bindText(statement.get(), 7, config.lastError);
  bindText(statement.get(), 8, isoUtcNow());
  execute(store, statement.get());
  return config;
}

std::optional<EtimsConfig> findEtimsConfig(Store& store, const std::string& shopId) {
  std::lock_guard lock(store.mutex);
  auto statement = prepare(store,
                           "SELECT pin, branch_id, device_serial, status, initialized, last_error FROM etims_config "
                           "WHERE shop_id = ?1");
  bindText(statement.get(), 1, shopId);
  // No row means the shop was never configured, which differs from a row whose status is
  // INIT_FAILED.
  if (!stepRow(store, statement.get())) return std::nullopt;
  // Indexes count from 0 in the order of the SELECT list, so the two must change together.
  auto column = [&statement](int index) { return textColumn(statement.get(), index).value_or(""); };
  return EtimsConfig{{column(0), column(1), column(2)},
                     column(3),
                     sqlite3_column_int(statement.get(), 4) != 0,
                     column(5)};
}
