// Contact bits: inputs in bits 0-7, outputs in 8-15, motion areas in 16-23.
#pragma once

#include <cstdint>

#include "protocol/CameraRecords.h"

namespace tespview::engine {

// A bit is set where the contact's value in the table is 1.
uint32_t contactBits(const protocol::IoStatusSet& table);

// Stores every value of `update` that is not -1 (the reply named that contact) into `table`.
void mergeContacts(protocol::IoStatusSet& table, const protocol::IoStatusSet& update);

}  // namespace tespview::engine
