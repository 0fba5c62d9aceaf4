// One callable out of several lambdas, for std::visit over the codec's variants.
#pragma once

namespace amp {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

}  // namespace amp
