// The user texts that several rooms share, and the one name of a value or a user text.
// Texts with {} are fmt format strings.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace qor {

// A value, or the error text worded for the user.
template <class T>
using Outcome = std::expected<T, std::string>;

inline constexpr std::string_view kSessionUnavailable = "Sitzung nicht verfügbar";
inline constexpr std::string_view kSessionEnded = "Sitzung ist beendet";
inline constexpr std::string_view kNotConnected = "Nicht verbunden";
inline constexpr std::string_view kUnknownCommand = "Unbekannter Befehl: {}";
inline constexpr std::string_view kBadArguments = "Ungültige Argumente: {}";
inline constexpr std::string_view kInvalidRequest = "Ungültige Anfrage";
inline constexpr std::string_view kBadAddress = "Ungültige IP-Adresse: {}";
inline constexpr std::string_view kBadChannel = "Ungültiger Kanal: {}";

}  // namespace qor
