#include "quarnet/api/pages.hpp"

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/text.hpp"
#include "quarnet/api/error.hpp"

namespace quarnet::api {

namespace {

std::string_view without_query(std::string_view path) {
    return path.substr(0, path.find('?'));
}

/// A row read for its presence alone: whatever it holds is skipped.
struct AnyRow {};

const base::json::RecordSpec& json_record(const AnyRow*) {
    static const auto spec = base::json::record<AnyRow>("AnyRow", {});
    return spec;
}

}  // namespace

std::string page_path(std::string_view path, std::uint32_t top, std::uint32_t skip) {
    return fmt::format("{}&$top={}&$skip={}", path, top, skip);
}

void check_page_size(std::string_view path, std::size_t received, std::uint32_t top) {
    if (received > top) {
        throw ApiError::invalid(fmt::format("the tracker sent {} entries from {} when {} were asked for ($top ignored)",
                                            received, without_query(path), top));
    }
}

PageCheck::PageCheck(std::string path) : path_(std::move(path)), asked_(AskedFields::of_path(path_)) {}

boost::asio::awaitable<void> PageCheck::check(const client::Client& client, PageSeen page, std::uint32_t skip) {
    check_page_size(path_, page.rows, kPageSize);
    gathered_ += page.bytes;
    if (gathered_ > client.max_paged_read()) {
        throw client::ReadBoundError(fmt::format("the tracker kept sending pages of {}, past the {} one read may gather",
                                                 without_query(path_), base::text::size_text(client.max_paged_read())));
    }
    if (page.rows < kPageSize) {
        co_return;  // the last page: nothing follows to repeat it
    }
    if (skip > 0 && !skip_honoured_ && page.digest == previous_) {
        // Rows alike, or the same rows again: a tracker that honours $skip
        // has nothing that far.
        const auto probe = page_path(path_, 1, kProbeSkip);
        // Any row says the same, however many came: a tracker that ignored
        // $skip may well have ignored $top with it.
        const auto rows = co_await client.get_json<std::vector<AnyRow>>(probe);
        if (!rows.empty()) {
            throw ApiError::invalid(fmt::format(
                "the tracker sent the same entries from {} at $skip={} as on the page before ($skip ignored)",
                without_query(path_), skip));
        }
        skip_honoured_ = true;
    }
    previous_ = std::move(page.digest);
}

}  // namespace quarnet::api
