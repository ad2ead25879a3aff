#include "protocol/SdpServiceNameRecord.h"

#include "protocol/AppShared.h"

namespace pivora {

std::vector<uint8_t> SdpServiceNameRecord::Build() {
    std::vector<uint8_t> record;
    record.reserve(2 + AppShared::SdpServiceName.size());
    record.push_back(AppShared::SdpServiceNameAttributeType);
    // The name is ASCII, so its length in characters is its length in bytes.
    record.push_back(static_cast<uint8_t>(AppShared::SdpServiceName.size() % 256));
    record.insert(record.end(), AppShared::SdpServiceName.begin(), AppShared::SdpServiceName.end());
    return record;
}

bool SdpServiceNameRecord::IsAcceptable(std::span<const uint8_t> value) {
    return !value.empty() && value.front() == AppShared::SdpServiceNameAttributeType;
}

} // namespace pivora
