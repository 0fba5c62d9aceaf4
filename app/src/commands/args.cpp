/*
 * Two readers beyond the plain record template: one moves a parsed speaker description into a
 * preset record whose own keys are already read, the other pulls out the device address and treats
 * unreadable arguments as no address.
 */
#include "commands/args.hpp"

#include "amp/speaker.hpp"

namespace qor {

std::optional<std::string> SavePreset::read_rest(const nlohmann::json& args, SavePreset& record) {
    auto meta = amp::speaker_meta_visit(args);
    if (!meta) return std::move(meta.error());
    record.brand = std::move(meta->brand);
    record.family = std::move(meta->family);
    record.model = std::move(meta->model);
    record.ways = std::move(meta->ways);
    record.notes = std::move(meta->notes);
    return std::nullopt;
}

std::optional<std::string> read_target(const nlohmann::json& args) {
    auto target = args_from_value<Target>(args);
    if (!target) return std::nullopt;
    return std::move(target->device_ip);
}

}  // namespace qor
