#pragma once
// The page loop shared by the paged reads: pages of 100 rows, the skip
// growing by 100, ending after the first page of fewer than 100 rows.
//
// A tracker that ignores $top or $skip, or whose collection never ends,
// would keep such a loop going for ever (or turn one page into thousands of
// follow-up reads), so every page is checked. More rows than asked fail the
// read. A full page whose rows, as asked (AskedFields), equal the page
// before may be a tracker that ignores $skip, or honest rows alike (one
// day's work items read for their date): one more request, for one row far
// past any real collection, tells which. And a read whose replies come to
// more than the client's max_paged_read fails: the tracker kept sending
// pages.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "quarnet/api/asked_rows.hpp"
#include "quarnet/client.hpp"

namespace quarnet::api {

inline constexpr std::uint32_t kPageSize = 100;
/// The skip of the request that tells rows alike from a tracker that ignores
/// $skip: past any real collection.
inline constexpr std::uint32_t kProbeSkip = 1'000'000'000;

/// `path` (which already holds "?fields=...") with "&$top={}&$skip={}".
std::string page_path(std::string_view path, std::uint32_t top, std::uint32_t skip);

/// ApiError::invalid when `received` rows came for a page of `top` from `path`.
void check_page_size(std::string_view path, std::size_t received, std::uint32_t top);

/// One full page as read: its rows' digest as asked, and its bytes.
struct PageSeen {
    std::size_t rows = 0;
    std::size_t bytes = 0;
    /// AskedFields::digest_rows of a full page; empty for a shorter one.
    std::string digest;
};

/// The checks of one paged read of `path`, page after page.
class PageCheck {
public:
    explicit PageCheck(std::string path);

    /// What the read asks of each row.
    const AskedFields& asked() const { return asked_; }

    /// Raises ApiError::invalid when the page read at `skip` holds more rows
    /// than asked, or repeats the full page before while the tracker ignores
    /// $skip (asked, when its rows equal the page before, with one request);
    /// ReadBoundError once the read's replies passed the client's
    /// max_paged_read.
    boost::asio::awaitable<void> check(const client::Client& client, PageSeen page, std::uint32_t skip);

private:
    std::string path_;
    AskedFields asked_;
    /// The digest of the last full page.
    std::string previous_;
    std::size_t gathered_ = 0;
    /// The tracker answered the far skip with no row: pages alike are rows alike.
    bool skip_honoured_ = false;
};

/// One paged read of a collection: its pages in turn, each checked, until
/// the last (a page of fewer than kPageSize rows).
template <class T>
class PagedRead {
public:
    PagedRead(const client::Client& client, std::string path) : client_(client), path_(path), pages_(std::move(path)) {}

    /// Whether a page is still to come.
    bool more() const { return more_; }

    /// The next page, checked. A failed page fails the whole read.
    boost::asio::awaitable<std::vector<T>> next() {
        PageSeen seen;
        const client::ReplyLook<std::vector<T>> look = [this, &seen](const std::vector<T>& rows, std::string_view body) {
            seen = PageSeen{rows.size(), body.size(), {}};
            if (rows.size() >= kPageSize) seen.digest = pages_.asked().digest_rows(body);
        };
        auto page = co_await client_.get_json_inspected<std::vector<T>>(page_path(path_, kPageSize, skip_), look);
        co_await pages_.check(client_, std::move(seen), skip_);
        more_ = page.size() >= kPageSize;
        skip_ += kPageSize;
        co_return page;
    }

private:
    const client::Client& client_;
    std::string path_;
    PageCheck pages_;
    std::uint32_t skip_ = 0;
    bool more_ = true;
};

/// Moves `page` to the end of `rows`, charging the room `rows` grows by to
/// the client (Client::hold).
template <class T>
void append_page(const client::Client& client, std::vector<T>& rows, std::vector<T> page) {
    if (rows.empty()) {
        rows = std::move(page);  // its room was charged as it was read
        return;
    }
    const std::size_t needed = rows.size() + page.size();
    if (needed > rows.capacity()) {
        const std::size_t room = std::max(needed, 2 * rows.capacity());
        client.hold((room - rows.capacity()) * sizeof(T));
        rows.reserve(room);
    }
    rows.insert(rows.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
}

/// Every row the tracker yields for `path`, in the order received. A failed
/// page fails the whole read: there is no partial result.
template <class T>
boost::asio::awaitable<std::vector<T>> fetch_all_pages(const client::Client& client, std::string path) {
    std::vector<T> rows;
    PagedRead<T> pages(client, std::move(path));
    while (pages.more()) {
        append_page(client, rows, co_await pages.next());
    }
    co_return rows;
}

}  // namespace quarnet::api
