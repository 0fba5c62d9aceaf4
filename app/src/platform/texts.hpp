// The user texts that several rooms share, and the one name of a value or a user text.
// Texts with {} are fmt format strings.
#pragma once

#include <string_view>

#include "amp/outcome.hpp"

namespace qor {

using amp::Outcome;

inline constexpr std::string_view kSessionUnavailable = "Sitzung nicht verfügbar";
inline constexpr std::string_view kSessionEnded = "Sitzung ist beendet";
inline constexpr std::string_view kNotConnected = "Nicht verbunden";
inline constexpr std::string_view kUnknownCommand = "Unbekannter Befehl: {}";
inline constexpr std::string_view kBadArguments = "Ungültige Argumente: {}";
inline constexpr std::string_view kInvalidRequest = "Ungültige Anfrage";
inline constexpr std::string_view kBadAddress = "Ungültige IP-Adresse: {}";
inline constexpr std::string_view kBadChannel = "Ungültiger Kanal: {}";

}  // namespace qor
