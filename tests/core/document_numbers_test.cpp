/*
 * Checks how document numbers are read, compared and written. A counter's definition, found by
 * name, carries the prefixes and digit count that the other functions work with. Stored values may
 * be damaged or of the wrong type, and these must be passed over or read as a default, never fail.
 */
#include "core/document_numbers.h"

#include <gtest/gtest.h>

// Fractions are cut, so 7.9 gives 7. Anything below 1, unreadable or missing gives 1, the lowest
// number a counter may hold.
TEST(DocumentNumbers, CounterValueReadsNumbersAndNumericText) {
  struct Case {
    json stored;
    long long expected;
  } cases[] = {{7, 7}, {"7", 7}, {7.9, 7}, {0, 1}, {-3, 1}, {"", 1}, {"7a", 1}, {nullptr, 1}, {json::array(), 1}};
  for (const Case& c : cases) EXPECT_EQ(counterValue({{"nextEmployeeNo", c.stored}}, "nextEmployeeNo"), c.expected) << c.stored;
  EXPECT_EQ(counterValue(json::object(), "nextEmployeeNo"), 1);
}

TEST(DocumentNumbers, HighestNumberReadsEveryPrefixOfTheCounter) {
  const DocumentCounter& notes = *findDocumentCounter("nextNoteNo");
  // Both CN- and DN- belong to this counter, so 12 wins. The 99 has a foreign prefix, "CN-12a" has
  // a letter among its digits, and the last two entries hold no number text.
  json stored = json::array({{{"number", "CN-00001"}}, {{"number", "DN-00012"}}, {{"number", "XX-00099"}},
                             {{"number", "CN-12a"}}, {{"number", 40}}, "junk"});
  EXPECT_EQ(highestDocumentNumber(stored, notes), 12);
  EXPECT_EQ(highestDocumentNumber(json::array(), notes), 0);
  const DocumentCounter& assets = *findDocumentCounter("nextAssetNo");
  EXPECT_EQ(highestDocumentNumber(json::array({{{"assetNo", "AST-00007"}}, {{"assetNo", "AST-00003"}}}), assets), 7);
  EXPECT_EQ(findDocumentCounter("nextInvoice"), nullptr);
}

TEST(DocumentNumbers, NumbersHaveAtLeastFiveDigits) {
  EXPECT_EQ(documentNumber("EMP-", 1), "EMP-00001");
  EXPECT_EQ(documentNumber("EMP-", 10), "EMP-00010");
  EXPECT_EQ(documentNumber("AST-", 123456), "AST-123456");
}

TEST(DocumentNumbers, ProcurementDocumentsAreNumberedPerListWithFourDigits) {
  const DocumentCounter& requisitions = *findDocumentCounter("nextReqNo");
  // The digit count is a minimum: 14 is padded to 0014, while 12345 keeps all five digits.
  EXPECT_EQ(documentNumber("REQ-", 14, requisitions.digits), "REQ-0014");
  EXPECT_EQ(documentNumber("REQ-", 12345, requisitions.digits), "REQ-12345");
  json state = {{"procurement", {{"requisitions", {{{"number", "REQ-0013"}}}}, {"rfqs", {{{"number", "RFQ-0040"}}}}}}};
  EXPECT_EQ(highestDocumentNumber(numberedRecords(state, requisitions), requisitions), 13);
  EXPECT_EQ(highestDocumentNumber(numberedRecords(state, *findDocumentCounter("nextGRNNo")), *findDocumentCounter("nextGRNNo")), 0)
      << "a list the object lacks holds none";
  EXPECT_EQ(findDocumentCounter("nextInvoiceNo")->prefixes[0], "PINV-");
}
