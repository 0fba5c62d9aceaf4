// The protocol headers the session uses, included together.
//
// amp/messages.hpp (through amp/parse.hpp) and amp/mirror.hpp both declare amp::kSlotCount
// with different types; until they agree, the builders' one is renamed in this room.
#pragma once

#define kSlotCount kSlotCountOfBuilders
#include "amp/messages.hpp"
#undef kSlotCount

#include "amp/device_json.hpp"
#include "amp/fir.hpp"
#include "amp/frame.hpp"
#include "amp/json_writer.hpp"
#include "amp/mirror.hpp"
#include "amp/parse.hpp"
#include "amp/reassembly.hpp"
#include "amp/text.hpp"
