// The protocol headers the session uses, included together.
#pragma once

#include "amp/device_json.hpp"
#include "amp/fir.hpp"
#include "amp/frame.hpp"
#include "amp/json_writer.hpp"
#include "amp/messages.hpp"
#include "amp/mirror.hpp"
#include "amp/parse.hpp"
#include "amp/reassembly.hpp"
#include "amp/text.hpp"
