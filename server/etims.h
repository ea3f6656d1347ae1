// server/etims.h: a shop's link to KRA's eTIMS, which the system owner
// manages, never the shop: the operator command etims-config records the
// shop's details (KRA PIN, branch, device serial) in etims_config and
// initialises them through an EtimsService, whose default is a local
// simulator that needs no network. The shop's Admin only reads the outcome
// (status, initialised, last error); the item classifications come from the
// same service.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "server/store.h"

struct EtimsDetails {
  std::string pin;           // the taxpayer's KRA PIN, e.g. P051234567X
  std::string branchId;      // two digits; "00" is the head office
  std::string deviceSerial;  // the registered device's serial
};

struct EtimsClassification {
  std::string code, name;
};

struct EtimsService {
  // Initialises the device with KRA: nothing, or KRA's reason.
  std::function<Result<void>(const EtimsDetails&)> initialize;
  // At most `limit` item classifications, or why none could be had.
  std::function<Result<std::vector<EtimsClassification>>(int limit)> classifications;
};

// Initialises any well-formed details and serves a small fixed list of
// classifications.
EtimsService etimsSimulator();

// `details` trimmed and checked: the PIN a letter (A or P), nine digits and a
// letter; the branch two digits; the serial 1-40 letters, digits, '-' or '_'.
Result<EtimsDetails> checkedEtimsDetails(EtimsDetails details);

struct EtimsConfig {
  EtimsDetails details;
  std::string status;  // "INITIALIZED" or "INIT_FAILED"
  bool initialized = false;
  std::string lastError;
};

// Initialises `details` through `service` and records them for the shop
// with the outcome, replacing what was recorded before.
EtimsConfig configureEtims(Store& store, const std::string& shopId, const EtimsDetails& details,
                           const EtimsService& service);

std::optional<EtimsConfig> findEtimsConfig(Store& store, const std::string& shopId);
