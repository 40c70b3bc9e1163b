#pragma once
// The page loop shared by the paged reads: pages of 100 rows, the skip
// growing by 100, ending after the first page of fewer than 100 rows.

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

/// Every row the tracker yields for `path`, in the order received. A failed
/// page fails the whole read: there is no partial result.
template <class T>
boost::asio::awaitable<std::vector<T>> fetch_all_pages(const client::Client& client, std::string path) {
    std::vector<T> rows;
    for (std::uint32_t skip = 0;; skip += kPageSize) {
        std::vector<T> page = co_await client.get_json<std::vector<T>>(page_path(path, kPageSize, skip));
        const std::size_t received = page.size();
        rows.insert(rows.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
        if (received < kPageSize) {
            co_return rows;
        }
    }
}

}  // namespace quarnet::api
