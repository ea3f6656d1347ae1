// contacts/contact_views.h: markup shared by the customer and supplier
// screens: the four-bucket ageing table and an amount's coloured badge.
#pragma once

#include <string>

#include "contacts/customers.h"
#include "core/html.h"

Html badge(const std::string& text, BadgeColor color);
// One row of the four buckets, the oldest in red when it holds anything.
Html ageingTable(const Ageing& ageing, const json& settings);
