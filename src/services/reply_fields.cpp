/*
 * Steps from the reply to "data" to the wanted member, testing each type on the way, so a
 * malformed reply gives nothing instead of an exception.
 */
#include "services/reply_fields.hpp"

namespace vantel::services {

std::optional<std::string> data_text(const nlohmann::json& reply, const char* key) {
    if (!reply.is_object()) {
        return std::nullopt;
    }
    const auto data = reply.find("data");
    if (data == reply.end() || !data->is_object()) {
        return std::nullopt;
    }
    const auto value = data->find(key);
    if (value == data->end() || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

} // namespace vantel::services
