// server/commands.cpp: the operator commands of commands.h. Arguments are
// checked in full before the store is opened, so a usage error (exit 2)
// never creates a database; the store then refuses what it must (a shop
// that exists, a name or contact already taken) with its own sentence.
// Commands on an existing shop (add-user, unlock-user, reset-password,
// set-mpesa-config) never create a data folder.
#include "server/commands.h"

#include <algorithm>
#include <filesystem>
#include <istream>
#include <map>
#include <ostream>
#include <string_view>

#include "core/access_policy.h"
#include "core/text.h"
#include "server/credentials.h"
#include "server/etims.h"
#include "server/http.h"
#include "server/mpesa.h"
#include "server/mpesa_store.h"
#include "server/routes.h"
#include "server/store.h"
#include "server/users.h"

namespace {

// Printed to the error stream, with exit code 2, when parseFlags turns the arguments down. The
// flags accepted are those in the table of runOperatorCommand, so a change there needs the same
// change in this text.
constexpr const char* usage =
    "usage: tavoni-server create-shop --data DIR --shop ID --name NAME --admin USER\n"
    "                                 [--type BUSINESS_TYPE] [--phone P] [--email E]\n"
    "       tavoni-server add-user --data DIR --shop ID --user NAME --role ROLE [--phone P] [--email E]\n"
    "       tavoni-server list-shops --data DIR\n"
    "       tavoni-server unlock-user --data DIR --shop ID --user NAME\n"
    "       tavoni-server reset-password --data DIR --shop ID --user NAME\n"
    "       tavoni-server set-mpesa-config --data DIR --shop ID --shortcode DIGITS --consumer-key KEY\n"
    "                                      [--environment sandbox|production]\n"
    "                                      [--type CustomerPayBillOnline|CustomerBuyGoodsOnline]\n"
    "       tavoni-server etims-config --data DIR --shop ID --pin KRA_PIN --branch NN --device SERIAL\n"
    "  The new password (of a new user, or reset-password's) is read from standard input\n"
    "  (one line) when it is not a terminal; otherwise a strong one is generated and printed\n"
    "  once. reset-password ends the user's sessions; unlock-user lifts a lock-out after\n"
    "  wrong passwords. --phone and --email are where password recovery sends its code.\n"
    "  ROLE is one of: Admin, Manager, Accountant, Payment Authorizer, Procurement Officer,\n"
    "  HR, Cashier, Stock, Waiter/Waitress, Kitchen.\n"
    "  set-mpesa-config reads the Daraja consumer secret and the passkey from standard\n"
    "  input, one line each (never from a terminal, where they would show), and keeps\n"
    "  them sealed under DIR/mpesa-secrets.key, made on first use.\n"
    "  etims-config records the shop's eTIMS details and initialises them with KRA; the\n"
    "  shop's Admin sees only the outcome.\n";

// The flag names one command takes, written with their leading dashes. The views point at string
// literals in the command table, so they stay valid for the whole run.
struct Command {
  std::vector<std::string_view> required, optional;
};

using Flags = std::map<std::string, std::string, std::less<>>;

// "--flag value" pairs, each flag known to `command` and given once, every
// required one present; nothing otherwise.
std::optional<Flags> parseFlags(const std::vector<std::string>& arguments, const Command& command) {
  Flags flags;
  auto known = [&command](std::string_view flag) {
    for (const auto* list : {&command.required, &command.optional})
      for (auto name : *list)
        if (name == flag) return true;
    return false;
  };
  // Starts at 1 because arguments[0] is the command's own name, and steps by two over flag and
  // value.
  for (std::size_t i = 1; i < arguments.size(); i += 2) {
    const auto& flag = arguments[i];
    // The bounds test comes first so that arguments[i + 1] below exists: for {"list-shops",
    // "--data"} i is 1, i + 1 equals the size 2, and the result is nothing.
    if (i + 1 >= arguments.size() || !known(flag) || flags.contains(flag)) return std::nullopt;
    // The value is taken as it stands, even when it looks like a flag. In "--shop --name Duka" the
    // shop becomes "--name", and "Duka" is then read as an unknown flag, which ends in the usage
    // text.
    flags[flag] = arguments[i + 1];
  }
  for (auto name : command.required)
    if (!flags.contains(name)) return std::nullopt;
  return flags;
}

// Gives nothing for an optional flag that was left out. The commands dereference the result
// directly for their required flags, which holds because parseFlags has already insisted on those.
std::optional<std::string> flag(const Flags& flags, std::string_view name) {
  auto found = flags.find(name);
  return found == flags.end() ? std::nullopt : std::optional<std::string>(found->second);
}

// The user record the flags describe, with no password yet; or why not.
Result<NewUser> userFromFlags(const Flags& flags, const std::string& usernameFlag, const std::string& role) {
  // usernameFlag is "--admin" for create-shop and "--user" for add-user; both are required by
  // their commands. The name is trimmed before it is checked, so the checked form is the one
  // stored. The empty password hash is filled in by the caller before the user reaches the store.
  NewUser user{*flag(flags, "--shop"), trim(*flag(flags, usernameFlag)), role, "", std::nullopt, std::nullopt};
  if (!isShopId(user.shop)) return Error{"The shop ID must be 1-40 letters, digits, _ or -."};
  if (auto problem = usernameProblem(user.username)) return Error{*problem};
  if (auto phone = flag(flags, "--phone")) {
    // The normalised number is what gets stored, while the message quotes the number as typed.
    // Without --phone the field stays empty and no check is made.
    user.phone = normalisePhone(*phone);
    if (!user.phone) return Error{"The phone number " + *phone + " is not a Kenyan mobile number."};
  }
  if (auto email = flag(flags, "--email")) {
    user.email = normaliseEmail(*email);
    if (!user.email) return Error{"The e-mail address " + *email + " is not valid."};
  }
  return user;
}

// Holds the plain password between choosing and hashing it. The generated mark decides whether
// reportPassword prints it.
struct Password {
  std::string text;
  bool generated = false;
};

// A line of standard input, or at a terminal a generated password.
Result<Password> choosePassword(CommandStreams& streams) {
  // At a terminal nothing is read, so the command does not wait for typing and a typed password
  // cannot show on the screen.
  if (streams.inputIsTerminal) return Password{generatePassword(), true};
  std::string line;
  std::getline(streams.input, line);
  // A file with Windows line ends leaves "\r" at the end of what getline returns; kept, it would
  // become part of the password and the user could not sign in with the password they were given.
  if (line.ends_with('\r')) line.pop_back();
  if (auto problem = newPasswordProblem(line)) return Error{"The password is too short. " + *problem};
  return Password{line, false};
}

Result<StoreHandle> openDataFolder(const std::string& folder) {
  std::error_code error;
  // An existing folder is not an error here. The error_code form reports a failure through the
  // variable instead of throwing, so it becomes an ordinary message to the operator.
  std::filesystem::create_directories(folder, error);
  if (error) return Error{"Cannot create the data folder " + folder + ": " + error.message() + "."};
  return openStore((std::filesystem::path(folder) / "tavoni.db").string());
}

// Tells the operator why, and gives the command's exit code.
int fail(CommandStreams& streams, const std::string& message, int code) {
  // Callers pass 2 when the arguments themselves are wrong and 1 when the input, the data folder,
  // the store or an outside service stops the command.
  streams.errors << "tavoni-server: " << message << "\n";
  return code;
}

// The store of an existing data folder that holds `shop`; never creates one.
Result<StoreHandle> openShop(const std::string& folder, const std::string& shop) {
  // Has to come before openDataFolder, which would create the missing folder: a mistyped --data
  // then gets this message instead of a new, empty database.
  if (!std::filesystem::is_directory(folder)) return Error{"There is no data folder " + folder + "."};
  auto store = openDataFolder(folder);
  if (!store) return store.error();
  if (!findPublicShop(**store, shop)) return Error{"There is no shop " + shop + " in " + folder + "."};
  return store;
}

// A password the operator supplied is not echoed. Callers come here after the store has taken the
// new hash, so a command that failed earlier does not show a password that was never set.
void reportPassword(CommandStreams& streams, const std::string& username, const Password& password) {
  if (password.generated)
    streams.output << "Password of " << username << " (shown only this once): " << password.text << "\n";
}

// Goes from checking the flags to choosing the password and then to the store. The order matters
// because openDataFolder creates the folder: a bad shop ID, an empty name or an unacceptable
// password ends the command before anything exists on disk.
int createShopCommand(const Flags& flags, CommandStreams& streams) {
  auto admin = userFromFlags(flags, "--admin", "Admin");
  if (!admin) return fail(streams, admin.error().message, 2);
  // The shop ID was already checked by userFromFlags. A missing --type is passed on as no value
  // rather than as a default.
  NewShop shop{admin->shop, trim(*flag(flags, "--name")), flag(flags, "--type")};
  if (shop.name.empty()) return fail(streams, "The shop name is empty.", 2);
  auto password = choosePassword(streams);
  if (!password) return fail(streams, password.error().message, 1);
  admin->passwordHash = hashPassword(password->text);

  auto store = openDataFolder(*flag(flags, "--data"));
  if (!store) return fail(streams, store.error().message, 1);
  // The shop and its Admin go to the store in one call, so this command has no step of its own
  // between the two that could fail.
  if (auto created = createShop(**store, shop, *admin); !created) return fail(streams, created.error().message, 1);
  streams.output << "Created the shop " << shop.id << " (" << shop.name << ") with its Admin " << admin->username
                 << ".\n";
  reportPassword(streams, admin->username, *password);
  return 0;
}

int addUserCommand(const Flags& flags, CommandStreams& streams) {
  auto role = *flag(flags, "--role");
  const auto& roles = roleNames();
  // The role must match a name in roleNames() exactly, including capitals and spaces, since
  // neither trimming nor case folding is done. The refusal lists the accepted names, joined with
  // ", ", from the same list that was searched.
  if (std::find(roles.begin(), roles.end(), role) == roles.end()) {
    std::string known;
    for (const auto& name : roles) known += (known.empty() ? "" : ", ") + name;
    return fail(streams, "There is no role " + role + ". The roles are: " + known + ".", 2);
  }
  auto user = userFromFlags(flags, "--user", role);
  if (!user) return fail(streams, user.error().message, 2);
  auto password = choosePassword(streams);
  if (!password) return fail(streams, password.error().message, 1);
  user->passwordHash = hashPassword(password->text);

  // Uses openShop because the shop must already exist; createUser then still has its own grounds
  // for refusing, which are passed on with exit code 1.
  auto store = openShop(*flag(flags, "--data"), user->shop);
  if (!store) return fail(streams, store.error().message, 1);
  if (auto created = createUser(**store, *user); !created) return fail(streams, created.error().message, 1);
  streams.output << "Added " << user->username << " (" << role << ") to the shop " << user->shop << ".\n";
  reportPassword(streams, user->username, *password);
  return 0;
}

// One line of the input, without its line end; nothing at its end.
std::optional<std::string> inputLine(std::istream& input) {
  std::string line;
  // A last line without a line end still counts: input "abc" gives "abc", and the next call gives
  // nothing. An empty line gives an empty string, so the caller can tell it from the end of the
  // input.
  if (!std::getline(input, line)) return std::nullopt;
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

// Checks the configuration twice, first with the flags alone and then with the secrets read from
// standard input. A wrong flag is thus reported as a usage error, code 2, before any secret is
// read, and the shop is opened after both checks have passed.
int setMpesaConfigCommand(const Flags& flags, CommandStreams& streams) {
  auto shop = *flag(flags, "--shop");
  if (!isShopId(shop)) return fail(streams, "The shop ID must be 1-40 letters, digits, _ or -.", 2);
  // The two "given" strings fill the secret fields for the first check and are overwritten below
  // before anything is saved. Left out, --environment becomes "sandbox" and --type
  // "CustomerPayBillOnline".
  MpesaConfig typed{flag(flags, "--environment").value_or("sandbox"), *flag(flags, "--shortcode"),
                    flag(flags, "--type").value_or("CustomerPayBillOnline"), *flag(flags, "--consumer-key"),
                    "given", "given"};
  if (auto checked = checkedMpesaConfig(typed); !checked) return fail(streams, checked.error().message, 2);
  if (streams.inputIsTerminal)
    return fail(streams, "Pipe the consumer secret and the passkey in on two lines, e.g. from a file only you can read.",
                1);
  // The order of these two reads decides which line is which: the consumer secret first, the
  // passkey second.
  auto consumerSecret = inputLine(streams.input);
  auto passkey = inputLine(streams.input);
  // The tests for a missing line come before the dereferences, so input that ends early is
  // answered with the message and an empty optional is not read.
  if (!consumerSecret || !passkey || consumerSecret->empty() || passkey->empty())
    return fail(streams, "Give the consumer secret and the passkey on two lines of standard input.", 1);
  typed.consumerSecret = *consumerSecret;
  typed.passkey = *passkey;
  // Checks again now that the real secrets are in place. The returned config, not typed, is what
  // is sealed and reported from here on. A failure gives 1, not 2, because the flags have already
  // passed.
  auto config = checkedMpesaConfig(typed);
  if (!config) return fail(streams, config.error().message, 1);

  auto folder = *flag(flags, "--data");
  auto store = openShop(folder, shop);
  if (!store) return fail(streams, store.error().message, 1);
  // Comes after openShop, so naming a wrong folder or shop does not leave a new key file behind.
  auto key = loadSecretKey(mpesaKeyFile(folder), true);
  if (!key) return fail(streams, key.error().message, 1);
  // The configuration is sealed before it is handed to the store, and the message that follows
  // names no more than the environment and the ending of the shortcode.
  saveMpesaConfig(**store, shop, sealMpesaConfig(*key, *config), isoUtcNow());
  streams.output << "Saved the M-Pesa configuration of the shop " << shop << " (" << config->environment
                 << ", shortcode ending " << shortcodeEnding(config->shortcode) << ").\n";
  return 0;
}

int etimsConfigCommand(const Flags& flags, CommandStreams& streams) {
  auto shop = *flag(flags, "--shop");
  if (!isShopId(shop)) return fail(streams, "The shop ID must be 1-40 letters, digits, _ or -.", 2);
  // The values are matched by position: PIN, branch, device serial. They are checked before the
  // store opens, so a malformed one is a usage error.
  auto details = checkedEtimsDetails({*flag(flags, "--pin"), *flag(flags, "--branch"), *flag(flags, "--device")});
  if (!details) return fail(streams, details.error().message, 2);
  auto store = openShop(*flag(flags, "--data"), shop);
  if (!store) return fail(streams, store.error().message, 1);
  // The details stay recorded even when the initialisation fails, so exit code 1 below does not
  // mean that nothing was saved; the message says both things and adds the last error.
  auto config = configureEtims(**store, shop, *details, etimsSimulator());
  if (!config.initialized)
    return fail(streams, "Recorded the eTIMS details of the shop " + shop + ", but KRA did not initialise them: " +
                             config.lastError, 1);
  streams.output << "Recorded and initialised the eTIMS details of the shop " << shop << ".\n";
  return 0;
}

// The shop and user that --shop and --user name, checked before the store opens.
Result<std::pair<std::string, std::string>> shopUser(const Flags& flags) {
  // Shared by unlock-user and reset-password, which turn an error from here into exit code 2. The
  // username is trimmed as in userFromFlags, so a name typed with outer spaces finds the user
  // stored without them.
  auto shop = *flag(flags, "--shop");
  if (!isShopId(shop)) return Error{"The shop ID must be 1-40 letters, digits, _ or -."};
  auto username = trim(*flag(flags, "--user"));
  if (auto problem = usernameProblem(username)) return Error{*problem};
  return std::pair{shop, username};
}

int unlockUserCommand(const Flags& flags, CommandStreams& streams) {
  auto named = shopUser(flags);
  if (!named) return fail(streams, named.error().message, 2);
  // Both names are references into named, which therefore has to live until the command ends.
  auto& [shop, username] = *named;
  auto store = openShop(*flag(flags, "--data"), shop);
  if (!store) return fail(streams, store.error().message, 1);
  // A false result is reported as an unknown user, so unlockUser itself serves as the check that
  // the user exists.
  if (!unlockUser(**store, shop, username))
    return fail(streams, "There is no user " + username + " in the shop " + shop + ".", 1);
  streams.output << "Unlocked " << username << " of the shop " << shop << ": they can sign in again.\n";
  return 0;
}

// The new password ends every session of the user, so a thief's stays shut out.
int resetPasswordCommand(const Flags& flags, CommandStreams& streams) {
  auto named = shopUser(flags);
  if (!named) return fail(streams, named.error().message, 2);
  auto& [shop, username] = *named;
  // Read and checked before the store is opened, so an unacceptable password leaves the old one
  // and the open sessions as they were.
  auto password = choosePassword(streams);
  if (!password) return fail(streams, password.error().message, 1);
  auto store = openShop(*flag(flags, "--data"), shop);
  if (!store) return fail(streams, store.error().message, 1);
  // Used here just to learn whether the user exists. The result of setPassword is not examined, so
  // an unknown name has to be caught before that call or the command would report success.
  if (!findSignIn(**store, shop, username, isoUtcNow()))
    return fail(streams, "There is no user " + username + " in the shop " + shop + ".", 1);
  setPassword(**store, shop, username, hashPassword(password->text), "");
  streams.output << "Set a new password for " << username << " of the shop " << shop
                 << " and ended their sessions.\n";
  reportPassword(streams, username, *password);
  return 0;
}

// Takes no shop and so goes through openDataFolder, not openShop. It prints one ID per line with
// no heading, and for a store without shops it prints nothing and still returns 0.
int listShopsCommand(const Flags& flags, CommandStreams& streams) {
  auto store = openDataFolder(*flag(flags, "--data"));
  if (!store) return fail(streams, store.error().message, 1);
  for (const auto& id : listShops(**store)) streams.output << id << "\n";
  return 0;
}

}  // namespace

// Gives the exit code of the command named by the first argument, or nothing when that argument is
// absent or names no command in the table, which leaves the decision to the caller. Bad flags for
// a known command do not count as that: they give the usage text and 2.
std::optional<int> runOperatorCommand(const std::vector<std::string>& arguments, CommandStreams streams) {
  using Run = int (*)(const Flags&, CommandStreams&);
  // Pairs the flags a command accepts with the function that runs it, so parseFlags can check them
  // without knowing the command.
  struct Entry {
    Command command;
    Run run;
  };
  // In each row the first list holds required flags and the second optional ones. The command
  // functions dereference their required flags unchecked, so moving a flag to the second list also
  // needs a test or a default in its function.
  static const std::map<std::string, Entry, std::less<>> commands = {
      {"create-shop",
       {{{"--data", "--shop", "--name", "--admin"}, {"--type", "--phone", "--email"}}, createShopCommand}},
      {"add-user", {{{"--data", "--shop", "--user", "--role"}, {"--phone", "--email"}}, addUserCommand}},
      {"list-shops", {{{"--data"}, {}}, listShopsCommand}},
      {"unlock-user", {{{"--data", "--shop", "--user"}, {}}, unlockUserCommand}},
      {"reset-password", {{{"--data", "--shop", "--user"}, {}}, resetPasswordCommand}},
      {"set-mpesa-config",
       {{{"--data", "--shop", "--shortcode", "--consumer-key"}, {"--environment", "--type"}}, setMpesaConfigCommand}},
      {"etims-config", {{{"--data", "--shop", "--pin", "--branch", "--device"}, {}}, etimsConfigCommand}},
  };
  if (arguments.empty()) return std::nullopt;
  auto found = commands.find(arguments[0]);
  if (found == commands.end()) return std::nullopt;
  // Flags are checked here before the command's function runs, so a usage error cannot touch a
  // data folder.
  auto flags = parseFlags(arguments, found->second.command);
  if (!flags) {
    streams.errors << usage;
    return 2;
  }
  return found->second.run(*flags, streams);
}
