// selling/pending_sales.cpp: reading the pending-sale queue and the badge.
#include "selling/pending_sales.h"

#include "core/html.h"
#include "core/launch.h"
#include "platform/host.h"

std::string pendingSalesKey() { return "tavoni:" + shopId() + ":pending-sales-v1"; }

json readPendingSales() {
  json queue = parseJson(host::localGet(pendingSalesKey()).value_or("[]"));
  return queue.is_array() ? queue : json::array();
}

void setOfflineSyncLabel(const std::string& text, const std::string& kind) {
  host::setHtml("syncBadge", escapeHtml(text));
  host::setAttribute("syncBadge", "data-kind", kind);
  host::setHidden("syncBadge", text.empty());
}
