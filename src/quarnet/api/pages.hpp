#pragma once
// The page loop shared by the paged reads: pages of 100 rows, the skip
// growing by 100, ending after the first page of fewer than 100 rows.
//
// A tracker that ignores $top or $skip would keep such a loop going for ever
// (or turn one page into thousands of follow-up reads), so every page is
// checked: more rows than asked, or a full page whose bytes repeat the page
// before, fails the read. The bytes, not the rows as read: a record may keep
// too little of a row (a date alone, say) to tell two pages apart.

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "quarnet/client.hpp"

namespace quarnet::api {

inline constexpr std::uint32_t kPageSize = 100;

/// `path` (which already holds "?fields=...") with "&$top={}&$skip={}".
std::string page_path(std::string_view path, std::uint32_t top, std::uint32_t skip);

/// ApiError::invalid when `received` rows came for a page of `top` from `path`.
void check_page_size(std::string_view path, std::size_t received, std::uint32_t top);

/// Remembers the digest of a loop's last full page to tell when the next one repeats it.
class PageCheck {
public:
    /// Raises ApiError::invalid when the page asked from `path` with `top`
    /// and `skip`, `received` rows whose reply bytes have `body_sha256`,
    /// holds more rows than asked or repeats the previous full page.
    void check(std::string_view path, std::size_t received, std::string_view body_sha256, std::uint32_t top,
               std::uint32_t skip);

private:
    std::string previous_;
};

/// One checked page of `path` at `skip`, of kPageSize rows at most.
template <class T>
boost::asio::awaitable<std::vector<T>> fetch_page(const client::Client& client, std::string_view path,
                                                  std::uint32_t skip, PageCheck& pages) {
    auto page = co_await client.get_json_digested<std::vector<T>>(page_path(path, kPageSize, skip));
    pages.check(path, page.value.size(), page.body_sha256, kPageSize, skip);
    co_return std::move(page.value);
}

/// Every row the tracker yields for `path`, in the order received. A failed
/// page fails the whole read: there is no partial result.
template <class T>
boost::asio::awaitable<std::vector<T>> fetch_all_pages(const client::Client& client, std::string path) {
    std::vector<T> rows;
    PageCheck pages;
    for (std::uint32_t skip = 0;; skip += kPageSize) {
        std::vector<T> page = co_await fetch_page<T>(client, path, skip, pages);
        const std::size_t received = page.size();
        rows.insert(rows.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
        if (received < kPageSize) {
            co_return rows;
        }
    }
}

}  // namespace quarnet::api
