// contacts/contact_views.cpp: see contact_views.h.
#include "contacts/contact_views.h"

#include "core/money.h"
#include "core/view_parts.h"

Html badge(const std::string& text, BadgeColor color) {
  return span({{"class", "badge " + std::string(badgeClass(color))}}, {text});
}

Html ageingTable(const Ageing& ageing, const json& settings) {
  std::vector<std::string> headings;
  std::vector<Html> amounts;
  // Heading and amount are built in the same pass from the same index, so the columns cannot drift
  // apart.
  for (std::size_t b = 0; b < AGE_BUCKETS.size(); ++b) {
    headings.push_back(std::string(AGE_BUCKETS[b]) + " days");
    // Index 3 is the bucket for more than 90 days. Comparing cents keeps a remainder that rounds
    // to nothing from turning red.
    bool late = b == 3 && toCents(ageing.buckets[b]) > 0;
    amounts.push_back(cell(late ? badge(money(ageing.buckets[b], settings), BadgeColor::Red)
                                : Html(money(ageing.buckets[b], settings)),
                           "amount"));
  }
  return tableOf(headings, {element("tr", {}, amounts)});
}
