// server/commands.h: the operator's commands, run in place of the server on
// the same data folder (SQLite lets them run beside a running server):
//   tavoni-server create-shop --data DIR --shop ID --name NAME --admin USER
//                             [--type BUSINESS_TYPE] [--phone P] [--email E]
//   tavoni-server add-user --data DIR --shop ID --user NAME --role ROLE
//                          [--phone P] [--email E]
//   tavoni-server list-shops --data DIR
//   tavoni-server unlock-user --data DIR --shop ID --user NAME
//   tavoni-server reset-password --data DIR --shop ID --user NAME
//   tavoni-server set-mpesa-config --data DIR --shop ID --shortcode DIGITS
//                                  --consumer-key KEY [--environment E] [--type T]
// A new password (a new user's, or reset-password's, which also ends the
// user's sessions) comes from one line of standard input when that is not a
// terminal; at a terminal a strong one is generated and printed once.
// unlock-user lifts a lock-out after wrong passwords: the owner's way back.
// The Daraja consumer secret and passkey come from two lines of standard
// input, never from a terminal (they would show), and are stored sealed.
// No password or key is built in. Exit codes: 0 done, 1 refused or failed, 2 usage.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

// The streams a command uses; `input` is read only when `inputIsTerminal`
// is false.
struct CommandStreams {
  std::istream& input;
  bool inputIsTerminal;
  std::ostream& output;
  std::ostream& errors;
};

// Runs the command that `arguments` (what followed the program name) names
// and returns its exit code; nothing when arguments[0] names no command.
std::optional<int> runOperatorCommand(const std::vector<std::string>& arguments, CommandStreams streams);
