// bench/large_shop.h: a large shop's collections for benchmarks: 10,000
// products, 50,000 sale lines and 150,000 journal lines (50,000 entries of
// three lines), deterministic so that runs compare.
#pragma once

#include <string>

#include "core/json.h"

inline json largeProducts(int count = 10000) {
  json products = json::array();
  for (int i = 1; i <= count; ++i)
    products.push_back({{"id", i}, {"barcode", "P" + std::to_string(100000 + i)}, {"name", "Product " + std::to_string(i)},
                        {"category", "General"}, {"cost", 40 + i % 50}, {"price", 60 + i % 90}, {"stock", 100},
                        {"reorder", 10}, {"image", nullptr}, {"vatCategory", i % 7 ? "standard" : "exempt"}});
  return products;
}

inline json largeSales(int lines = 50000) {
  json sales = json::array();
  for (int i = 0; i < lines; ++i)
    sales.push_back({{"id", "sale-" + std::to_string(i)}, {"invoice", 1001 + i / 3}, {"productId", 1 + i % 10000},
                     {"name", "Product " + std::to_string(1 + i % 10000)}, {"qty", 1 + i % 4}, {"price", 60 + i % 90},
                     {"total", (1 + i % 4) * (60 + i % 90)}, {"method", i % 5 ? "cash" : "mpesa"},
                     {"date", "2026-11-" + std::to_string(10 + i % 18) + "T09:30:00.000Z"}, {"cashier", "amina"}});
  return sales;
}

inline json largeJournal(int entries = 50000) {
  json journal = json::array();
  for (int i = 0; i < entries; ++i) {
    double gross = 116.0 + i % 300;
    double net = gross / 1.16;
    journal.push_back({{"id", "je-" + std::to_string(i)}, {"date", "2026-11-" + std::to_string(10 + i % 18) + "T09:30:00.000Z"},
                       {"ref", "INV-" + std::to_string(1001 + i)}, {"memo", "Sale"},
                       {"lines", json::array({{{"account", "1000"}, {"debit", gross}, {"credit", 0}},
                                              {{"account", "4000"}, {"debit", 0}, {"credit", net}},
                                              {{"account", "2100"}, {"debit", 0}, {"credit", gross - net}}})}});
  }
  return journal;
}
