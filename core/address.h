// core/address.h: reading and rewriting the query of a page address, pure.
// Values are percent-decoded on reading ("+" as a space, as browsers do for
// query strings) and encoded on writing; the path and fragment are kept.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The decoded value of the first `name` parameter; nothing when absent.
std::optional<std::string> queryParameter(std::string_view address, std::string_view name);
// The address with `name` set to `value` (replacing the first occurrence, or
// appended), everything else unchanged.
std::string withQueryParameter(std::string_view address, std::string_view name, std::string_view value);
// The address without any `name` parameter.
std::string withoutQueryParameter(std::string_view address, std::string_view name);
