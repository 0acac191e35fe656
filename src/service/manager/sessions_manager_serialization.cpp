// Text in and out of a sessions manager, by schema version: batches read and converted, snapshots
// converted and written.
#include "core/json_serializer.hpp"
#include "core/log.hpp"
#include "serialization/snapshots_v3_0.hpp"
#include "serialization/snapshots_v3_1.hpp"
#include "serialization/conversions.hpp"
#include "service/manager/command_batch_conversion.hpp"
#include "service/manager/sessions_manager.hpp"

namespace corvane::service {

// Each version reads its own record type through the same serializer and then converts it into the
// shared batch form; out is touched only after a successful read, so on any false return it holds
// whatever the caller passed in.
bool sessions_manager::deserialize_commands(std::uint32_t schema_version, const std::string& text,
                                            session_commands& out) {
    using serialization::serializer;
    switch (schema_version) {
        case 0: {
            serialization::commands::v3_0::devices_commands record;
            if (!serializer<0>::deserialize(text, record)) {
                return false;
            }
            to_session_commands_v3_0(record, out);
            return true;
        }
        // Version 1 reads incoming_commands rather than version 0's devices_commands, and uses its
        // own conversion.
        case 1: {
            serialization::commands::v3_1::incoming_commands record;
            if (!serializer<0>::deserialize(text, record)) {
                return false;
            }
            to_session_commands_v3_1(record, out);
            return true;
        }
        // An unknown version converts nothing, and the caller sees false just as for unreadable
        // text.
        default:
            LOG_WARNING("Unknown serialization version during deserialization.");
            return false;
    }
}

// Both versions convert the devices snapshot, but only version 1 lets the session add its own part
// to the record before it is written.
void sessions_manager::serialize_full_snapshot(std::uint32_t schema_version, const devices_snapshot& snapshot,
                                               const session& session, std::string& out) {
    using serialization::serializer;
    switch (schema_version) {
        case 0: {
            serialization::devices::v3_0::all record;
            serialization::to_devices_v3_0(snapshot, record);
            serializer<0>::serialize(record, out);
            return;
        }
        case 1: {
            serialization::devices::v3_1::all record;
            serialization::to_devices_v3_1(snapshot, record);
            // Runs after the devices conversion, so the session's part goes into a record that
            // already holds the converted devices.
            session.fill_full_snapshot(record);
            serializer<0>::serialize(record, out);
            return;
        }
        default:
            LOG_WARNING("Unknown serialization version during full snapshot.");
            // Cleared so the caller gets an empty text rather than whatever out held before.
            out.clear();
    }
}

void sessions_manager::serialize_streaming_snapshot(std::uint32_t schema_version, const devices_snapshot& snapshot,
                                                    const session& session, std::string& out) {
    using serialization::serializer;
    switch (schema_version) {
        // Version 0 has no streaming form, so a streaming snapshot is the full one, with the same
        // text.
        case 0:
            serialize_full_snapshot(schema_version, snapshot, session, out);
            return;
        case 1: {
            serialization::devices::v3_1::all_streaming record;
            serialization::to_devices_v3_1_streaming(snapshot, record);
            session.fill_streaming_snapshot(record);
            serializer<0>::serialize(record, out);
            return;
        }
        default:
            LOG_WARNING("Unknown serialization version during streaming snapshot.");
            out.clear();
    }
}

}  // namespace corvane::service
