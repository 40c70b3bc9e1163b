#pragma once
// The page loop shared by the paged reads: pages of 100 rows, the skip
// growing by 100, ending after the first page of fewer than 100 rows.
//
// A tracker that ignores $top or $skip would keep such a loop going for ever
// (or turn one page into thousands of follow-up reads), so every page is
// checked: more rows than asked, or a full page that repeats the one before,
// fails the read.

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"
#include "quarnet/client.hpp"

namespace quarnet::api {

inline constexpr std::uint32_t kPageSize = 100;

/// `path` (which already holds "?fields=...") with "&$top={}&$skip={}".
std::string page_path(std::string_view path, std::uint32_t top, std::uint32_t skip);

/// ApiError::invalid when `received` rows came for a page of `top` from `path`.
void check_page_size(std::string_view path, std::size_t received, std::uint32_t top);

namespace detail {
[[noreturn]] void throw_repeated_page(std::string_view path, std::uint32_t skip);
}  // namespace detail

/// Remembers the last full page of a loop to tell when the next one repeats it.
template <class T>
class PageCheck {
public:
    /// Raises ApiError::invalid when `page`, asked from `path` with `top`
    /// and `skip`, holds more rows than asked or repeats the previous full page.
    void check(std::string_view path, const std::vector<T>& page, std::uint32_t top, std::uint32_t skip) {
        check_page_size(path, page.size(), top);
        if (page.empty() || page.size() < top) {
            return;  // the last page: nothing follows to repeat it
        }
        base::json::Raw value = base::json::to_value(page);
        if (skip > 0 && value == previous_) {
            detail::throw_repeated_page(path, skip);
        }
        previous_ = std::move(value);
    }

private:
    base::json::Raw previous_;
};

/// Every row the tracker yields for `path`, in the order received. A failed
/// page fails the whole read: there is no partial result.
template <class T>
boost::asio::awaitable<std::vector<T>> fetch_all_pages(const client::Client& client, std::string path) {
    std::vector<T> rows;
    PageCheck<T> pages;
    for (std::uint32_t skip = 0;; skip += kPageSize) {
        std::vector<T> page = co_await client.get_json<std::vector<T>>(page_path(path, kPageSize, skip));
        pages.check(path, page, kPageSize, skip);
        const std::size_t received = page.size();
        rows.insert(rows.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
        if (received < kPageSize) {
            co_return rows;
        }
    }
}

}  // namespace quarnet::api
