// tests/server/credentials_test.cpp: the pure credential helpers: the normal
// forms that recovery compares, the new-password rule, argon2id hashing and
// the random secrets' shapes.
#include <set>

#include <gtest/gtest.h>

#include "server/credentials.h"

// Checks the credential helpers by calling them directly, with no server or database. The recovery
// helpers turn what a person typed into one comparable form, or into nothing when it cannot be
// read. Hashes are tested by matching and not by a fixed text, because the salt makes each one
// different. Random secrets are judged by length, alphabet and how rarely they repeat.
TEST(NormalisePhone, EveryKenyanWritingOfAMobileNumberBecomes254AndNineDigits) {
  struct Case { const char* typed; std::optional<std::string> normal; };
  for (const auto& c : {
           // Blanks, dots, dashes and brackets are dropped, and the number may start with 0, 254,
           // +254 or none of them. After that, nine digits starting with 7 or 1 must remain, so
           // 0812345678 fails, and a plus is accepted only before 254.
           Case{"0712345678", "254712345678"},
           Case{"712345678", "254712345678"},
           Case{"+254712345678", "254712345678"},
           Case{"254712345678", "254712345678"},
           Case{" +254 712-345.678 ", "254712345678"},
           Case{"(0712) 345 678", "254712345678"},
           Case{"0110123456", "254110123456"},
           Case{"110123456", "254110123456"},
           Case{"254110123456", "254110123456"},
           Case{"071234567", std::nullopt},
           Case{"07123456789", std::nullopt},
           Case{"0812345678", std::nullopt},
           Case{"+0712345678", std::nullopt},
           Case{"+255712345678", std::nullopt},
           Case{"0712 345 67x", std::nullopt},
           Case{"amina@duka.ke", std::nullopt},
           Case{"", std::nullopt},
       }) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(normalisePhone(c.typed), c.normal);
  }
}

TEST(RecoveryIdentity, IsAPhoneWhenItReadsAsOneElseALowerCaseEmail) {
  struct Case { const char* typed; std::optional<std::string> normal; };
  for (const auto& c : {
           // The phone form is tried first, so a number typed with blanks gives the same result as
           // in the test above. An email is trimmed and put in lower case; it needs exactly one @
           // with text on both sides and no blank inside, but no dot in the domain.
           Case{"0712 345 678", "254712345678"},
           Case{"  Amina.Wanjiru@Duka.CO.KE ", "amina.wanjiru@duka.co.ke"},
           Case{"amina@duka", "amina@duka"},
           Case{"@duka.ke", std::nullopt},
           Case{"amina@", std::nullopt},
           Case{"a@b@c", std::nullopt},
           Case{"amina wanjiru@duka.ke", std::nullopt},
           Case{"amina", std::nullopt},
       }) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(recoveryIdentity(c.typed), c.normal);
  }
}

TEST(NewPassword, NeedsEightCharactersCountedAsLettersNotBytes) {
  struct Case { const char* name; std::string password; bool accepted; };
  for (const auto& c : {
           Case{"seven letters", "abcdefg", false},
           Case{"eight letters", "abcdefgh", true},
           Case{"seven accented letters in fourteen bytes", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
                false},
           Case{"eight blanks", "        ", true},
       }) {
    SCOPED_TRACE(c.name);
    auto problem = newPasswordProblem(c.password);
    // No value means that the password is accepted; otherwise the value is the sentence to show.
    EXPECT_EQ(problem, c.accepted ? std::nullopt : std::optional<std::string>("Use at least 8 characters."));
  }
}

TEST(PasswordHash, IsSaltedArgon2idThatOnlyTheSamePasswordMatches) {
  auto first = hashPassword("Mama Njeri 2024"), second = hashPassword("Mama Njeri 2024");
  EXPECT_TRUE(first.starts_with("$argon2id$")) << first;
  EXPECT_NE(first, second) << "each hash has its own salt";
  EXPECT_EQ(first.find("Mama"), std::string::npos);
  EXPECT_TRUE(passwordMatches("Mama Njeri 2024", first));
  EXPECT_TRUE(passwordMatches("Mama Njeri 2024", second));
  // Capitals and a trailing blank matter: the password is compared exactly as typed.
  for (const char* wrong : {"mama njeri 2024", "Mama Njeri 2024 ", ""}) {
    SCOPED_TRACE(wrong);
    EXPECT_FALSE(passwordMatches(wrong, first));
  }
  EXPECT_FALSE(passwordMatches("", "")) << "a user without a password cannot sign in";
  // A hash that cannot be read counts as no match.
  EXPECT_FALSE(passwordMatches("Mama Njeri 2024", "$argon2id$broken"));
  EXPECT_TRUE(decoyPasswordHash().starts_with("$argon2id$"));
}

TEST(RandomSecrets, HaveTheirShapesAndDoNotRepeat) {
  std::set<std::string> passwords, codes;
  for (int i = 0; i < 50; ++i) {
    auto password = generatePassword(), code = recoveryCode();
    EXPECT_EQ(password.size(), 16u);
    // Characters that are easily mistaken for one another, such as 0 and O, are left out of
    // generated passwords.
    EXPECT_EQ(password.find_first_of("0O1lI"), std::string::npos) << password;
    EXPECT_EQ(code.size(), 6u);
    // A code is kept as text of six digits, so one that starts with 0 keeps its full length.
    EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << code;
    passwords.insert(password);
    codes.insert(code);
  }
  EXPECT_EQ(passwords.size(), 50u);
  // Six digits give a million codes, so two equal ones among 50 are possible by chance. At least
  // 46 different ones are asked for, while the much longer passwords must all differ.
  EXPECT_GT(codes.size(), 45u);
  EXPECT_EQ(randomIdentifier().size(), 64u);
}

TEST(RecoveryCodeHash, BindsTheCodeToItsReset) {
  auto stored = recoveryCodeHash("reset-1", "042917");
  EXPECT_EQ(stored.find("042917"), std::string::npos);
  EXPECT_TRUE(recoveryCodeMatches("reset-1", "042917", stored));
  EXPECT_FALSE(recoveryCodeMatches("reset-1", "042918", stored));
  // The reset's id goes into the hash together with the code, so the right code under another id
  // does not match.
  EXPECT_FALSE(recoveryCodeMatches("reset-2", "042917", stored)) << "a code redeems only its own reset";
  // An empty stored hash matches no code.
  EXPECT_FALSE(recoveryCodeMatches("reset-1", "042917", ""));
}
