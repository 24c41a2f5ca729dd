/*
 * Recognises placeholders, files that hold a small JSON record instead of real content, and clears
 * them out of the Drive folder. The JSON parser feeds SidecarReader one event at a time, and a
 * callback that returns false stops the read, so a file that is no record is usually given up
 * early instead of being loaded whole. The stub check runs this reader on a regular file. The
 * cleanup runs that check on the files listed in the store, removes the matches and then clears
 * the downloaded flag on their rows.
 */
#include "sync/drive/cloud_filter.hpp"

#include "database/sync_writes.hpp"

#include <array>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "utils/log.hpp"

namespace vantel::sync {

namespace {

constexpr std::size_t kReadBuffer = 8 * 1024;
constexpr std::size_t kFieldCount = 10;
// The order is shared: kRequired runs parallel to this table, the Field enumerators are cast from
// its indexes, and a record written as an array is read by position. A field added or moved here
// has to change in all of these places.
constexpr std::array<std::string_view, kFieldCount> kFields = {
    "id",         "name",       "size",      "mime_type", "visibility", "remote_updated_at",
    "contact_id", "company_id", "folder_id", "version"};
// Consulted only for a record written as an object, where id, name and remote_updated_at must
// appear. A record written as an array must fill all ten positions.
constexpr std::array<bool, kFieldCount> kRequired = {true, true,  false, false, false,
                                                     true, false, false, false, false};

enum class Field : std::size_t {
    Id,
    Name,
    Size,
    MimeType,
    Visibility,
    RemoteUpdatedAt,
    ContactId,
    CompanyId,
    FolderId,
    Version
};

// One scalar as the reader hands it over.
struct Scalar {
    enum class Kind { Null, Bool, Signed, Unsigned, Float, String } kind;
    std::int64_t signed_value = 0;
    std::uint64_t unsigned_value = 0;
    std::string text;

    // Wording for error messages. Integers are shown with their value, while for a string only the
    // kind is named and its text is left out.
    [[nodiscard]] std::string describe() const {
        switch (kind) {
        case Kind::Null:
            return "null";
        case Kind::Bool:
            return "boolean";
        case Kind::Signed:
            return fmt::format("integer `{}`", signed_value);
        case Kind::Unsigned:
            return fmt::format("integer `{}`", unsigned_value);
        case Kind::Float:
            return "floating point";
        case Kind::String:
            return "string";
        }
        return "value";
    }
};

// Streams the record in, checking each member as it arrives, so that the first byte that cannot
// belong to a placeholder ends the read.
class SidecarReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    SidecarMetadata record;
    std::string error;

    bool null() override { return scalar({Scalar::Kind::Null, 0, 0, {}}); }
    bool boolean(bool) override { return scalar({Scalar::Kind::Bool, 0, 0, {}}); }
    bool number_integer(number_integer_t v) override {
        return scalar({Scalar::Kind::Signed, v, 0, {}});
    }
    bool number_unsigned(number_unsigned_t v) override {
        return scalar({Scalar::Kind::Unsigned, 0, v, {}});
    }
    bool number_float(number_float_t, const string_t&) override {
        return scalar({Scalar::Kind::Float, 0, 0, {}});
    }
    bool string(string_t& v) override { return scalar({Scalar::Kind::String, 0, 0, v}); }
    // JSON text has no binary values, but the parser's interface requires the callback.
    bool binary(binary_t&) override { return fail("invalid type: binary"); }

    bool start_object(std::size_t) override {
        // The outermost container decides how the record is read, by key or by position. Anything
        // opened later is nested and goes through open_nested.
        if (depth_ == 0) {
            mode_ = Mode::Object;
            depth_ = 1;
            return true;
        }
        return open_nested();
    }
    bool key(string_t& k) override {
        if (depth_ != 1) {
            return true; // inside an ignored member
        }
        // Cleared before the lookup, so an unknown key leaves no current field, and scalar and
        // open_nested then let its value pass unchecked.
        current_.reset();
        for (std::size_t i = 0; i < kFieldCount; ++i) {
            if (k == kFields[i]) {
                // Only known fields are held to one appearance; an unknown key may repeat.
                if (seen_[i]) {
                    return fail(fmt::format("duplicate field `{}`", k));
                }
                seen_[i] = true;
                current_ = static_cast<Field>(i);
            }
        }
        return true;
    }
    bool end_object() override {
        // Above zero, a container inside an ignored member has closed. At zero the record itself
        // is complete and its required fields can be checked.
        if (--depth_ > 0) {
            return true;
        }
        for (std::size_t i = 0; i < kFieldCount; ++i) {
            if (kRequired[i] && !seen_[i]) {
                return fail(fmt::format("missing field `{}`", kFields[i]));
            }
        }
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 0) {
            mode_ = Mode::Array;
            depth_ = 1;
            return true;
        }
        return open_nested();
    }
    bool end_array() override {
        if (--depth_ > 0) {
            return true;
        }
        // Elements count even when they are null, so an array of nine values ends with index_ at 9
        // and is refused, while ten values with nulls in optional positions pass.
        if (index_ < kFieldCount) {
            return fail(fmt::format("invalid length {}, expected struct SidecarMetadata with "
                                    "10 elements",
                                    index_));
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        // The first message is kept, as it names the earliest cause.
        if (error.empty()) {
            error = ex.what();
        }
        return false;
    }

private:
    enum class Mode { None, Object, Array };

    bool fail(std::string text) {
        if (error.empty()) {
            error = std::move(text);
        }
        return false;
    }

    // A container inside the record: allowed only as the value of an ignored member.
    bool open_nested() {
        // Every array position belongs to a field, so nothing may nest there. In an object,
        // current_ is set only after a known key: {"id": {}} fails, while {"x": {"id": 5}} goes
        // one level deeper, where the inner "id" is neither stored nor counted as seen.
        if (depth_ == 1 && (mode_ == Mode::Array || current_)) {
            return fail("invalid type: map or sequence, expected a scalar member");
        }
        ++depth_;
        return true;
    }

    bool scalar(const Scalar& value) {
        if (depth_ == 0) {
            // A bare value such as 42 is valid JSON but no record.
            return fail(
                fmt::format("invalid type: {}, expected struct SidecarMetadata", value.describe()));
        }
        if (depth_ > 1) {
            return true;
        }
        if (mode_ == Mode::Array) {
            // Refuses an eleventh element before the cast, which would otherwise yield a Field
            // with no enumerator.
            if (index_ >= kFieldCount) {
                return fail("trailing characters");
            }
            return assign(static_cast<Field>(index_++), value);
        }
        if (!current_) {
            return true; // unknown member
        }
        const auto field = *current_;
        current_.reset();
        return assign(field, value);
    }

    bool expect_text(const Scalar& v, std::string& out) {
        if (v.kind != Scalar::Kind::String) {
            return fail(fmt::format("invalid type: {}, expected a string", v.describe()));
        }
        out = v.text;
        return true;
    }
    bool expect_optional_text(const Scalar& v, std::optional<std::string>& out) {
        // An explicit null clears the member and is accepted; any other value that is not a string
        // is refused.
        if (v.kind == Scalar::Kind::Null) {
            out.reset();
            return true;
        }
        std::string text;
        if (!expect_text(v, text)) {
            return false;
        }
        out = std::move(text);
        return true;
    }

    bool assign(Field field, const Scalar& v) {
        switch (field) {
        case Field::Id:
            return expect_text(v, record.id);
        case Field::Name:
            return expect_text(v, record.name);
        case Field::RemoteUpdatedAt:
            return expect_text(v, record.remote_updated_at);
        case Field::MimeType:
            return expect_optional_text(v, record.mime_type);
        case Field::Visibility:
            return expect_optional_text(v, record.visibility);
        case Field::ContactId:
            return expect_optional_text(v, record.contact_id);
        case Field::CompanyId:
            return expect_optional_text(v, record.company_id);
        case Field::FolderId:
            return expect_optional_text(v, record.folder_id);
        case Field::Size:
            if (v.kind == Scalar::Kind::Null) {
                record.size.reset();
                return true;
            }
            // The parser reports negative integers as signed and the others as unsigned, so -1
            // arrives here and 42 in the next branch.
            if (v.kind == Scalar::Kind::Signed) {
                record.size = v.signed_value;
                return true;
            }
            // The bound keeps the cast from wrapping: 9223372036854775807 is accepted,
            // 9223372036854775808 is refused. A number written as 4.0 arrives as floating point
            // and is refused too.
            if (v.kind == Scalar::Kind::Unsigned &&
                v.unsigned_value <=
                    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                record.size = static_cast<std::int64_t>(v.unsigned_value);
                return true;
            }
            return fail(fmt::format("invalid type: {}, expected i64", v.describe()));
        case Field::Version:
            if (v.kind == Scalar::Kind::Null) {
                record.version.reset();
                return true;
            }
            // The range is checked before narrowing to 32 bits: 4294967295 fits, while 4294967296
            // would turn into 0 and is refused instead.
            if (v.kind == Scalar::Kind::Unsigned &&
                v.unsigned_value <= std::numeric_limits<std::uint32_t>::max()) {
                record.version = static_cast<std::uint32_t>(v.unsigned_value);
                return true;
            }
            // The lower bound matters here, since a negative version cast to an unsigned type
            // would become a large number.
            if (v.kind == Scalar::Kind::Signed && v.signed_value >= 0 &&
                v.signed_value <= std::numeric_limits<std::uint32_t>::max()) {
                record.version = static_cast<std::uint32_t>(v.signed_value);
                return true;
            }
            return fail(fmt::format("invalid value: {}, expected u32", v.describe()));
        }
        return fail("unknown field");
    }

    Mode mode_ = Mode::None;
    int depth_ = 0;
    std::size_t index_ = 0;
    std::optional<Field> current_;
    std::array<bool, kFieldCount> seen_{};
};

template <typename Input> std::expected<SidecarMetadata, std::string> read_sidecar(Input&& input) {
    SidecarReader reader;
    bool ok = false;
    try {
        // The final argument demands that the input ends after the record, so a file that starts
        // with a valid record and goes on with other text is not a placeholder.
        ok = nlohmann::json::sax_parse(std::forward<Input>(input), &reader,
                                       nlohmann::json::input_format_t::json, true);
    } catch (const std::exception& ex) {
        return std::unexpected(std::string(ex.what()));
    }
    if (!ok) {
        // The fallback text covers a stop for which the reader recorded no message.
        return std::unexpected(reader.error.empty() ? std::string("invalid placeholder")
                                                    : reader.error);
    }
    return std::move(reader.record);
}

} // namespace

// Applies the same checks as the stub test, but to text in memory, and hands back the record or
// the first error.
std::expected<SidecarMetadata, std::string> parse_sidecar(std::string_view text) {
    return read_sidecar(text);
}

bool is_placeholder_stub(const std::filesystem::path& path) {
    // Only a regular file is opened: a FIFO would block the read forever, a device or a link
    // could lead outside the Drive folder.
    std::error_code ec;
    // symlink_status does not follow links, so a link is seen as a link and refused even when its
    // target is a regular file.
    const auto type = std::filesystem::symlink_status(path, ec).type();
    if (ec || type != std::filesystem::file_type::regular) {
        return false;
    }
    std::array<char, kReadBuffer> buffer{};
    std::ifstream in;
    // The buffer is set before the file is opened, because a stream may ignore one set later. It
    // is declared ahead of the stream so that it outlives it.
    in.rdbuf()->pubsetbuf(buffer.data(), buffer.size());
    in.open(path, std::ios::binary);
    if (!in) {
        return false;
    }
    // Valid JSON is not enough: the record's fields and types must fit too. An empty file fails
    // the parse and so is no stub.
    return read_sidecar(in).has_value();
}

void clear_placeholder_stubs(const std::filesystem::path& drive, database::Database& db,
                             SelfWriteRegistry& registry) {
    auto& logger = log::get("vantel_desktop_lib::sync::cloud_filter");
    auto rows = db.list_file_states();
    // Without the list of rows nothing is removed.
    if (!rows) {
        logger.warn("cloud_filter: cleanup could not list files: {}", rows.error().to_string());
        return;
    }
    std::size_t cleared = 0;
    for (const auto& row : *rows) {
        // Only files the store knows by a path are looked at, so a stub without a row stays where
        // it is.
        if (row.type != "file" || !row.local_path || row.local_path->empty()) {
            continue;
        }
        const auto full = drive / *row.local_path;
        std::error_code ec;
        (void)std::filesystem::status(full, ec);
        // The content is checked on disk whatever the row says, so a real file is kept even when
        // its row is marked as not downloaded.
        if (ec || !is_placeholder_stub(full)) {
            continue;
        }
        bool removed = false;
        {
            SelfWriteGuard guard(registry, *row.local_path);
            // remove returns false when there was nothing to delete, so a file that vanished since
            // the check is skipped like a failed removal, and its row stays as it was.
            removed = std::filesystem::remove(full, ec) && !ec;
        }
        if (!removed) {
            continue;
        }
        // The flag is cleared only after the file is gone. If that write fails, the removal
        // stands, the failure is logged and the file still counts as cleared.
        if (row.is_downloaded) {
            // Only the flag is written, so a concurrent change to the rest of the row survives.
            if (auto marked = database::mark_not_downloaded(db, row.id); !marked) {
                logger.warn("cloud_filter: could not mark {} as not downloaded: {}",
                            *row.local_path, marked.error().to_string());
            }
        }
        ++cleared;
    }
    if (cleared > 0) {
        logger.debug("cloud_filter: on-demand disabled — cleared {} placeholder/stub artifact(s)",
                     cleared);
    }
}

} // namespace vantel::sync
