// The admin gate, dashboard and actions over real HTTP on 127.0.0.1, with a
// store in a temporary folder.

#include "dorvane/web/admin/admin.hpp"

#include "dorvane/db/store.hpp"
#include "base/error.hpp"
#include "dorvane/web/templates.hpp"
#include "../front_fixture.hpp"
#include "support/captured_log.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

namespace {

// Checks who may enter the administration pages, what the dashboard lists and what each action
// changes. A shared fixture creates an administrator with a ready-made session cookie; tests add
// accounts straight to the store, send requests with a chosen cookie, and then read the rows back
// by SQL. Sessions carry an epoch that must equal the one in the account row, and this is how
// actions end sessions already handed out. Failures are provoked by triggers in the database or by
// a directory that throws, to show that nothing is left half done and that the cause is logged.
const std::string forbidden_text = "Forbidden: administrator access is required.";

// A directory that names the connected accounts, or fails when it names none.
class Directory : public testing_front::NoUpstream {
public:
    // Tests fill or empty this after the front has been built, which changes what the next request
    // sees. Empty means failure, not "nobody is connected".
    std::set<std::int64_t> connected;
    boost::asio::awaitable<std::set<std::int64_t>> connected_account_ids(const dorvane::db::Pool&) const override {
        // The function is a coroutine because of its co_return, so the exception reaches the
        // caller when it awaits the result, as a failed lookup would.
        if (connected.empty()) throw base::Error("directory unavailable");
        co_return connected;
    }
};

// Holds one administrator, that account's cookie and an OAuth client named "c". The tokens and
// codes made by holder() and by the tests all name this client, so it has to be there first.
struct AdminFront : testing_front::FrontServer {
    std::int64_t admin_id;
    std::string admin_cookie;

    // No administrator address is configured, so the flag comes only from the account row. The
    // default upstream suits tests that do not look at connections.
    explicit AdminFront(std::shared_ptr<dorvane::web::UpstreamDirectory> upstream = std::make_shared<testing_front::NoUpstream>())
        : FrontServer("https://front.test", std::nullopt, std::move(upstream)) {
        admin_id = account("boss@front.test", true);
        // Seals a session directly instead of signing in by password. It needs the id, so the
        // account is created first.
        admin_cookie = signed_in(admin_id);
        store.run(dorvane::db::insert_oauth_client(*store.pool, "c", "[]", std::nullopt, std::nullopt, std::nullopt));
    }
    std::int64_t account(const std::string& email, bool is_admin = false) {
        // "x" stands where a password hash would be. These accounts never sign in with a password,
        // so nothing has to match it.
        return store.run(dorvane::db::create_account(*store.pool, email, "x", is_admin)).id;
    }
    std::int64_t count(const std::string& sql) { return store.scalar(sql); }
    // Dereferences the lookup unchecked, so the account must exist. The deletion test therefore
    // asks the store itself once the row should be gone.
    dorvane::db::Account row(std::int64_t id) { return *store.run(dorvane::db::get_account_by_id(*store.pool, id)); }
    /// An account holding a live access token, refresh token, unused code,
    /// recovery code and second factor.
    std::int64_t holder(const std::string& email) {
        const auto id = account(email);
        const auto& pool = *store.pool;
        // The id is part of every token and code name, so several holders can live in one store
        // without their names clashing.
        const std::string tag = std::to_string(id);
        // The expiry lies in the year 2096, so a token that stops counting as live was revoked and
        // did not merely run out.
        store.run(dorvane::db::insert_access_token(pool, "at" + tag, "c", id, std::nullopt, 4'000'000'000));
        store.run(dorvane::db::insert_refresh_token(pool, "rt" + tag, "c", id, 4'000'000'000, std::nullopt));
        store.run(dorvane::db::insert_authorization_code(pool, "code" + tag, "c", id, "r", std::string("x"),
                                                         std::nullopt, 4'000'000'000));
        store.run(dorvane::db::replace_recovery_codes(pool, id, {"rc" + tag}));
        // Arbitrary bytes will do, since the tests look only at whether a secret is present and
        // never check a code against it. The secret is stored before the enrolment is completed.
        store.run(dorvane::db::set_totp_secret(pool, id, dorvane::db::Bytes{1, 2, 3}));
        store.run(dorvane::db::complete_totp_enrolment(pool, id, 5));
        return id;
    }
    // The cookie decides who is acting and the id who is acted on, which lets a test name the same
    // account as both.
    support::RawReply act(std::string_view action, std::int64_t id, std::string_view cookie) {
        return post("/admin/accounts/" + std::string(action), "account_id=" + std::to_string(id), cookie);
    }
};

// The message is escaped as the page escapes it and must fill a whole paragraph, so a longer
// message that merely contains it does not pass.
void expect_page(const support::RawReply& reply, unsigned status, const std::string& message) {
    EXPECT_EQ(reply.status, status) << reply.body;
    EXPECT_NE(reply.body.find("<p>" + dorvane::web::templates::escape_html(message) + "</p>"), std::string::npos)
        << reply.body;
}

TEST(AdminGate, OnlyAnActiveAdministratorWithACurrentSessionGetsIn) {
    AdminFront front;
    const auto user = front.account("user@front.test");
    const auto banned_admin = front.account("banned@front.test", true);
    const auto moved_admin = front.account("moved@front.test", true);
    front.store.run(dorvane::db::set_account_status(*front.store.pool, banned_admin, "banned"));
    // Names the administrator only as the pending account: the password step is done, the second
    // factor is not. That must not count as being signed in.
    const auto pending = dorvane::web::session::BrowserSession{
        .return_to = std::nullopt, .account_id = std::nullopt, .session_epoch = 0,
        .pending_account_id = front.admin_id, .issued_at = dorvane::db::now_unix()};
    // In order: no cookie, a broken seal, a sign-in still waiting for its code, an ordinary user,
    // a banned administrator, and an administrator whose cookie carries epoch 1 while the row has
    // 0. The last two are administrators with properly sealed cookies, so the gate must check the
    // row's status and epoch too.
    const std::string refused[] = {"", front.admin_cookie + "x", pending.seal(front.state->signer), front.signed_in(user),
                                   front.signed_in(banned_admin), front.signed_in(moved_admin, 1)};
    for (const auto& cookie : refused) {
        for (const char* path : {"/admin", "/admin/accounts"}) {
            const auto reply = front.get(path, cookie);
            expect_page(reply, 403, forbidden_text);
            // The refusal is the 403 page itself, not a redirect to the sign-in page.
            EXPECT_EQ(reply.count("Location"), 0);
        }
        // Actions must be behind the same gate as the pages, not merely hidden from the dashboard.
        expect_page(front.act("unban", user, cookie), 403, forbidden_text);
    }
    const auto page = front.get("/admin", front.admin_cookie);
    EXPECT_EQ(page.status, 200u);
    // Both paths serve the same dashboard, byte for byte.
    EXPECT_EQ(page.body, front.get("/admin/accounts", front.admin_cookie).body);
    EXPECT_NE(page.body.find("Signed in as <span class=\"primary\">boss@front.test</span>"), std::string::npos);
}

TEST(AdminDashboard, RowsNewestFirstWithTheirStateAndSettings) {
    AdminFront front;
    const auto older = front.account("older@front.test");
    const auto same_a = front.account("same-a@front.test");
    const auto same_b = front.account("same-b@front.test");
    // Creation times are set by hand to get known dates: 100 seconds falls on 1970-01-01 and 86400
    // is the first second of 1970-01-02. The administrator keeps the current time and so stays the
    // newest.
    front.store.sql("UPDATE accounts SET created_at = 100 WHERE id = " + std::to_string(older));
    front.store.sql("UPDATE accounts SET created_at = 86400 WHERE id IN (" + std::to_string(same_a) + "," +
                    std::to_string(same_b) + ")");
    front.store.sql("UPDATE accounts SET status = 'Active' WHERE id = " + std::to_string(same_a));
    // Saved as "b" and then "a", so finding "a" first on the page shows that settings are sorted
    // by key and not by time of saving.
    front.store.run(dorvane::db::set_setting(*front.store.pool, "b", "2"));
    front.store.run(dorvane::db::set_setting(*front.store.pool, "a", "<1>"));
    const auto page = front.get("/admin", front.admin_cookie).body;

    const auto boss = page.find("<code>boss@front.test</code>");
    const auto b = page.find("<code>same-b@front.test</code>");
    const auto a = page.find("<code>same-a@front.test</code>");
    const auto old = page.find("<code>older@front.test</code>");
    // The slices taken below start from this position, so the test stops here if the row is
    // missing.
    ASSERT_NE(old, std::string::npos);
    EXPECT_LT(boss, b);
    // These two accounts have the same creation time, so the tie is settled by id with the higher
    // one first: same-b was created after same-a.
    EXPECT_LT(b, a);
    EXPECT_LT(a, old);
    EXPECT_NE(page.find("1970-01-02", b), std::string::npos);
    // "Active" is not "active": the row is offered an unban.
    const auto a_row = page.substr(a, old - a);
    EXPECT_NE(a_row.find("/admin/accounts/unban"), std::string::npos);
    EXPECT_NE(page.substr(old).find("1970-01-01"), std::string::npos);
    // The older account is active and is offered a ban. The text cannot match an unban form by
    // accident, because there "un" stands between the slash and "ban".
    EXPECT_NE(page.substr(old).find("/admin/accounts/ban"), std::string::npos);
    // The administrator's own row offers nothing.
    const auto own_row = page.substr(boss, b - boss);
    EXPECT_NE(own_row.find(">You<"), std::string::npos);
    EXPECT_EQ(own_row.find("<form"), std::string::npos);
    // The value "<1>" must appear escaped, since settings are free text shown on an
    // administrator's page.
    EXPECT_LT(page.find("<code>a</code></td><td>&lt;1&gt;"), page.find("<code>b</code></td><td>2"));

    using dorvane::web::admin::format_date;
    // One second before the epoch belongs to the previous day, so the division must round down and
    // not towards zero. 253402300799 is the last second of the year 9999 and -377705116800 the
    // first of the year -9999; one second beyond either end gives 1970-01-01 instead. The last row
    // is a leap day in a century year divisible by 400.
    const std::pair<std::int64_t, std::string> dates[] = {
        {0, "1970-01-01"},          {-1, "1969-12-31"},         {253402300799, "9999-12-31"},
        {253402300800, "1970-01-01"}, {-377705116801, "1970-01-01"}, {-377705116800, "-9999-01-01"},
        {951782400, "2000-02-29"},
    };
    for (const auto& [seconds, text] : dates) {
        EXPECT_EQ(format_date(seconds), text) << seconds;
    }
}

// Counts matches by moving on one character after each find, so overlapping ones would count too.
// The row marker it is used with cannot overlap itself.
std::size_t count_of(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// Returns the href exactly as written in the page, so an ampersand stays "&amp;" and the expected
// values must be written that way. A missing link gives an empty string, which is how the tests
// express "no neighbour".
std::string link(const std::string& page, const std::string& rel) {
    const std::string start = "<a rel=\"" + rel + "\" href=\"";
    const auto at = page.find(start);
    if (at == std::string::npos) return "";
    return page.substr(at + start.size(), page.find('"', at + start.size()) - at - start.size());
}

// A hundred accounts a page, newest first, with links to the neighbours that
// exist; a search by address keeps to its matches page by page.
TEST(AdminDashboard, PagesOfAHundredWithNeighbourLinksAndASearch) {
    AdminFront front;
    // Adds acct-001 to acct-250 with creation times 1 to 250, so a higher number means a newer
    // account. With the administrator, who is newer still, there are 251.
    front.store.sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
                    "INSERT INTO accounts (email, password_hash, created_at) "
                    "SELECT printf('acct-%03d@front.test', i), 'x', i FROM n;");
    // Page 1 holds the administrator and 250 down to 152, page 2 holds 151 down to 52, and page 3
    // the last 51. "ACCT-1" with blanks around it is trimmed and lower-cased and matches 100 to
    // 199, exactly one page. "%25" decodes to "%"; it and "_" find nothing, so a search takes them
    // as plain characters and not as SQL wildcards. A page past the end still links back.
    const struct {
        std::string query;
        std::size_t rows;
        std::string first;  // the first address listed
        std::string previous;
        std::string next;
    } cases[] = {
        {"", 100, "boss@front.test", "", "/admin/accounts?page=2"},
        {"?page=1", 100, "boss@front.test", "", "/admin/accounts?page=2"},
        {"?page=2", 100, "acct-151@front.test", "/admin/accounts?page=1", "/admin/accounts?page=3"},
        {"?page=3", 51, "acct-051@front.test", "/admin/accounts?page=2", ""},
        {"?page=4", 0, "", "/admin/accounts?page=3", ""},
        // Exactly a page of matches: no next page.
        {"?q=+ACCT-1+", 100, "acct-199@front.test", "", ""},
        {"?q=acct-2", 51, "acct-250@front.test", "", ""},
        {"?q=acct-0&page=2", 0, "", "/admin/accounts?page=1&amp;q=acct-0", ""},
        {"?q=acct-0", 99, "acct-099@front.test", "", ""},
        {"?q=%25", 0, "", "", ""},
        {"?q=_", 0, "", "", ""},
    };
    for (const auto& c : cases) {
        const auto reply = front.get("/admin/accounts" + c.query, front.admin_cookie);
        ASSERT_EQ(reply.status, 200u) << c.query;
        const std::string& page = reply.body;
        EXPECT_EQ(count_of(page, "<tr><td><code>"), c.rows) << c.query;
        if (c.rows > 0) {
            // The first row's marker and the expected address must be found at the same position,
            // which proves that the address heads the list and is not just somewhere on the page.
            EXPECT_EQ(page.find("<tr><td><code>"), page.find("<tr><td><code>" + c.first + "</code>")) << c.query;
        } else {
            EXPECT_NE(page.find("No matching accounts on this page."), std::string::npos) << c.query;
        }
        EXPECT_EQ(link(page, "prev"), c.previous) << c.query;
        EXPECT_EQ(link(page, "next"), c.next) << c.query;
    }
    // The search box is refilled with the cleaned-up term that was really searched for, not with
    // what was typed.
    EXPECT_NE(front.get("/admin?q=ACCT-1", front.admin_cookie).body.find("name=\"q\" placeholder=\"address\" value=\"acct-1\""),
              std::string::npos);

    // "%2B2" decodes to "+2" and "%202" to " 2", so signs and blanks are refused along with
    // letters. The 20-digit number does not fit a signed 64-bit integer and must get the ordinary
    // message rather than wrap round to some valid page. The searches are one byte over the bound
    // and far over it.
    const struct {
        std::string query;
        unsigned status;
        std::string message;
    } refused[] = {
        {"?page=0", 400, "Enter a page from 1 to 1000000."},
        {"?page=1000001", 400, "Enter a page from 1 to 1000000."},
        // Anything but digits, and more digits than any page has.
        {"?page=abc", 400, "Enter a page from 1 to 1000000."},
        {"?page=1e3", 400, "Enter a page from 1 to 1000000."},
        {"?page=%2B2", 400, "Enter a page from 1 to 1000000."},
        {"?page=-2", 400, "Enter a page from 1 to 1000000."},
        {"?page=", 400, "Enter a page from 1 to 1000000."},
        {"?page=%202", 400, "Enter a page from 1 to 1000000."},
        {"?page=12345678901234567890", 400, "Enter a page from 1 to 1000000."},
        {"?q=" + std::string(255, 'a'), 400, "Search by at most 254 bytes of an address."},
        {"?q=" + std::string(60'000, 'a'), 400, "Search by at most 254 bytes of an address."},
    };
    for (const auto& c : refused) {
        expect_page(front.get("/admin/accounts" + c.query, front.admin_cookie), c.status, c.message);
    }
    // Leading zeros are accepted however many there are: it is the value that must lie in range,
    // not the number of digits. The next line takes the longest search allowed.
    EXPECT_EQ(front.get("/admin/accounts?page=0000000000000000000001", front.admin_cookie).status, 200u);
    EXPECT_EQ(front.get("/admin/accounts?q=" + std::string(254, 'a'), front.admin_cookie).status, 200u);
}

// Addresses of accounts made before the bound are cut on the page, so its
// size is bounded whatever the accounts hold.
TEST(AdminDashboard, LongAddressesAreCutWithTheCountLeftOut) {
    AdminFront front;
    for (char letter = 'a'; letter < 'a' + 20; ++letter) {
        // Inserted past the sign-up page, which would refuse such addresses. The lease and its
        // statement live for one round of the loop, so the connection is back in the pool before
        // the page is requested.
        auto lease = front.store.pool->acquire();
        dorvane::db::Statement insert(*lease, "INSERT INTO accounts (email, password_hash, created_at) VALUES (?, 'x', 1)");
        insert.bind_all(std::string(4'190'000 - 11, letter) + "@front.test").run();
    }
    // A multi-byte sign across the cut is left out whole.
    front.account(std::string(253, 'y') + "\xC3\xA9" + "@front.test");
    // The account added just above has 253 + 2 + 11 = 266 bytes, and a cut after 254 would fall in
    // the middle of its two-byte sign.
    const auto reply = front.get("/admin", front.admin_cookie);
    ASSERT_EQ(reply.status, 200u);
    // The twenty addresses together hold about 84 million bytes, so a page under 64 KiB is
    // possible only if each one is cut.
    EXPECT_LT(reply.body.size(), 64u * 1024);
    for (char letter = 'a'; letter < 'a' + 20; ++letter) {
        // Of 4,190,000 bytes, 254 are shown and 4,189,746 are reported as left out. The escaped
        // bytes are the UTF-8 form of the ellipsis.
        EXPECT_NE(reply.body.find("<code>" + std::string(254, letter) + "\xE2\x80\xA6[+4189746 bytes]</code>"),
                  std::string::npos)
            << letter;
    }
    // Only 253 bytes are kept, since the 254th would be half of a sign; the 13 left out are that
    // sign's two bytes and the 11 of the domain.
    EXPECT_NE(reply.body.find("<code>" + std::string(253, 'y') + "\xE2\x80\xA6[+13 bytes]</code>"), std::string::npos);
}

TEST(AdminDashboard, ConnectedFlagsComeFromTheDirectory) {
    // The test keeps its own pointer to the directory, so it can change the answer while the
    // server is using it.
    const auto directory = std::make_shared<Directory>();
    AdminFront front(directory);
    const auto linked = front.account("linked@front.test");
    front.account("alone@front.test");
    // Can be set only now, because the id does not exist until the account has been created.
    directory->connected = {linked};
    const auto page = front.get("/admin", front.admin_cookie).body;
    // Cuts the page from the address to the end of its row, so that a "yes" in another row is not
    // taken for this one's.
    const auto row_of = [&](const std::string& email) {
        const auto at = page.find("<code>" + email + "</code>");
        return page.substr(at, page.find("</tr>", at) - at);
    };
    EXPECT_NE(row_of("linked@front.test").find("<td>active</td><td>yes</td>"), std::string::npos) << row_of("linked@front.test");
    EXPECT_EQ(row_of("alone@front.test").find("<td>active</td><td>yes</td>"), std::string::npos);

    // An empty set makes the directory throw. The dashboard must then fail as a whole rather than
    // show everybody as not connected.
    directory->connected.clear();
    expect_page(front.get("/admin", front.admin_cookie), 500, "Internal Server Error");
}

TEST(AdminActions, EachActionChangesExactlyItsRows) {
    AdminFront front;
    const auto target = front.holder("t@front.test");
    // Sealed at epoch 0, before any action. It is tried again after the unban to show that an old
    // session does not come back to life.
    const std::string target_cookie = front.signed_in(target);
    const std::string live_access = "SELECT COUNT(*) AS n FROM access_tokens WHERE revoked = 0 AND account_id = " + std::to_string(target);
    const std::string live_refresh = "SELECT COUNT(*) AS n FROM refresh_tokens WHERE revoked = 0 AND account_id = " + std::to_string(target);
    const std::string unused_codes = "SELECT COUNT(*) AS n FROM authorization_codes WHERE used = 0 AND account_id = " + std::to_string(target);

    // Ban: tokens and unused codes die, and the session with them even after an unban.
    auto reply = front.act("ban", target, front.admin_cookie);
    EXPECT_EQ(reply.status, 302u);
    EXPECT_EQ(reply.header("Location"), "/admin/accounts");
    EXPECT_EQ(reply.count("Set-Cookie"), 0);
    EXPECT_EQ(front.row(target).status, "banned");
    EXPECT_EQ(front.row(target).session_epoch, 1);
    // Counts cannot be negative, so a sum of zero means that each of the three is zero.
    EXPECT_EQ(front.count(live_access) + front.count(live_refresh) + front.count(unused_codes), 0);
    EXPECT_EQ(front.act("unban", target, front.admin_cookie).header("Location"), "/admin/accounts");
    EXPECT_EQ(front.row(target).status, "active");
    // Lifting a ban restores the status and nothing else; revoked tokens stay revoked.
    EXPECT_EQ(front.count(live_access) + front.count(live_refresh), 0);
    EXPECT_EQ(front.get("/account", target_cookie).header("Location"), "/login");

    // Force logout: the same revocations and the epoch, the status untouched.
    front.store.run(dorvane::db::insert_access_token(*front.store.pool, "at-new", "c", target, std::nullopt, 4'000'000'000));
    front.store.run(dorvane::db::insert_authorization_code(*front.store.pool, "code-new", "c", target, "r",
                                                           std::string("x"), std::nullopt, 4'000'000'000));
    // The ban raised the epoch to 1, so a session has to carry 1 to be accepted. Its success on
    // the next line also shows that the unban left the epoch alone.
    const std::string fresh = front.signed_in(target, 1);
    EXPECT_EQ(front.get("/account", fresh).status, 200u);
    EXPECT_EQ(front.act("force-logout", target, front.admin_cookie).status, 302u);
    // The epoch goes up once per revocation: 0 at first, 1 after the ban, 2 now. The cookie sealed
    // with 1 stops working below.
    EXPECT_EQ(front.row(target).session_epoch, 2);
    EXPECT_EQ(front.row(target).status, "active");
    EXPECT_EQ(front.count(live_access) + front.count(unused_codes), 0);
    EXPECT_EQ(front.get("/account", fresh).header("Location"), "/login");

    // Second-factor reset.
    EXPECT_EQ(front.act("reset-totp", target, front.admin_cookie).status, 302u);
    const auto reset = front.row(target);
    EXPECT_FALSE(reset.totp_secret_enc || reset.totp_enrolled_at || reset.totp_last_step);
    // The whole table can be counted because the target is still the only account with recovery
    // codes.
    EXPECT_EQ(front.count("SELECT COUNT(*) AS n FROM account_recovery_codes"), 0);

    // Delete: the row and everything hanging on it; clients stay.
    front.holder("other@front.test");
    // A second holder was added just before, so a deletion that reached beyond its target would
    // show in the totals below.
    EXPECT_EQ(front.act("delete", target, front.admin_cookie).status, 302u);
    EXPECT_FALSE(front.store.run(dorvane::db::get_account_by_id(*front.store.pool, target)));
    for (const char* table : {"access_tokens", "refresh_tokens", "authorization_codes", "account_recovery_codes"}) {
        EXPECT_EQ(front.count("SELECT COUNT(*) AS n FROM " + std::string(table) + " WHERE account_id = " + std::to_string(target)), 0)
            << table;
        // The one row left in each table belongs to the other holder, so the deletion took the
        // target's rows and no more.
        EXPECT_EQ(front.count("SELECT COUNT(*) AS n FROM " + std::string(table)), 1) << table;
    }
    EXPECT_EQ(front.count("SELECT COUNT(*) AS n FROM oauth_clients"), 1);

    // An id that names no account changes nothing and still succeeds.
    for (const char* action : {"ban", "unban", "force-logout", "reset-totp", "delete"}) {
        // The redirect is the same as for a real account, so repeating an action on an account
        // already deleted does no harm.
        EXPECT_EQ(front.act(action, 424242, front.admin_cookie).header("Location"), "/admin/accounts") << action;
    }
}

TEST(AdminActions, SelfActionsFormsAndSettings) {
    AdminFront front;
    // These two actions would lock administrators out of their own accounts, so they are refused
    // for oneself. A forced logout of oneself is allowed and is tried at the end.
    for (const char* verb : {"ban", "delete"}) {
        expect_page(front.act(verb, front.admin_id, front.admin_cookie), 400,
                    std::string("You cannot ") + verb + " your own administrator account. Manage it from your account page.");
    }
    EXPECT_TRUE(front.row(front.admin_id).is_active());

    // Sent without a cookie and still answered 422, not 403: the form is read before the gate is
    // asked. The two requests after it carry the cookie, so there only the form can be at fault.
    const auto missing = front.post("/admin/accounts/ban", "id=1");
    EXPECT_EQ(missing.status, 422u);
    EXPECT_EQ(missing.body, "Failed to deserialize form body: missing field `account_id`");
    const auto wrong = front.post("/admin/accounts/ban", "account_id=x1", front.admin_cookie);
    EXPECT_EQ(wrong.status, 422u);
    EXPECT_TRUE(wrong.body.starts_with("Failed to deserialize form body: account_id: ")) << wrong.body;
    EXPECT_EQ(front.post("/admin/accounts/ban", "account_id=1&account_id=2", front.admin_cookie).body,
              "Failed to deserialize form body: duplicate field `account_id`");
    // A valid administrator's cookie does not help a post that comes from a foreign origin.
    EXPECT_EQ(front.post("/admin/settings", "key=a", front.admin_cookie, "Origin: https://evil.test\r\n").status, 403u);

    // "%E2%80%83" is the em space, so trimming the key must cover Unicode blanks as well as plain
    // ones. The value keeps its spaces, as the check for " hello " shows.
    auto saved = front.post("/admin/settings", "key=+%E2%80%83motd+&value=+hello+", front.admin_cookie);
    EXPECT_EQ(saved.status, 302u);
    EXPECT_EQ(saved.header("Location"), "/admin");
    // A missing value is allowed and stored as an empty string, whereas a missing account_id above
    // was an error.
    EXPECT_EQ(front.post("/admin/settings", "key=plain", front.admin_cookie).status, 302u);
    auto settings = front.store.run(dorvane::db::list_settings(*front.store.pool));
    ASSERT_EQ(settings.size(), 2u);
    EXPECT_EQ(settings[0].key, "motd");
    EXPECT_EQ(settings[0].value, " hello ");
    EXPECT_EQ(settings[1].value, "");
    // Saving a key that exists replaces its value. The count of 2 at the end confirms that no
    // second row was added.
    front.post("/admin/settings", "key=motd&value=bye", front.admin_cookie);
    EXPECT_EQ(front.store.run(dorvane::db::list_settings(*front.store.pool))[0].value, "bye");
    // Three "+" are three spaces, which leave an empty key once trimmed. The check must therefore
    // come after trimming.
    expect_page(front.post("/admin/settings", "key=+++&value=x", front.admin_cookie), 400, "Setting key must not be empty");
    EXPECT_EQ(front.store.run(dorvane::db::list_settings(*front.store.pool)).size(), 2u);

    // A forced logout of oneself ends one's own admin session.
    EXPECT_EQ(front.act("force-logout", front.admin_id, front.admin_cookie).status, 302u);
    // The logout raised the account's own epoch, so the cookie used for it no longer passes the
    // gate.
    expect_page(front.get("/admin/accounts", front.admin_cookie), 403, forbidden_text);
}

TEST(AdminActions, AFailingStepRollsTheWholeActionBack) {
    // Each trigger refuses one of the statements that make up the action, so any work done before
    // it has to be undone for the checks below to hold.
    const struct {
        std::string action;
        std::string trigger;  // makes one statement of the action fail
    } cases[] = {
        {"ban", "UPDATE ON refresh_tokens"},
        {"ban", "UPDATE ON authorization_codes"},
        {"force-logout", "UPDATE OF session_epoch ON accounts"},
        {"reset-totp", "DELETE ON account_recovery_codes"},
        {"delete", "DELETE ON refresh_tokens"},
        {"unban", "UPDATE OF status ON accounts"},
    };
    for (const auto& c : cases) {
        AdminFront front;
        const auto target = front.holder("t@front.test");
        // The target starts out banned so that a leaked unban would show, and so that one set of
        // expected values serves every row. The status is changed before the trigger is created,
        // because the trigger on status would refuse this update as well. For a ban, which leaves
        // the status the same either way, the epoch and the token counts reveal a partial change.
        front.store.sql("UPDATE accounts SET status = 'banned' WHERE id = " + std::to_string(target) + ";" +
                        testing_store::refusing_trigger(c.trigger));
        expect_page(front.act(c.action, target, front.admin_cookie), 500, "Internal Server Error");
        const auto after = front.row(target);
        EXPECT_EQ(after.status, "banned") << c.action;
        EXPECT_EQ(after.session_epoch, 0) << c.action;
        EXPECT_TRUE(after.totp_enrolled_at) << c.action;
        // The holder started with one live access token, one unused code and one recovery code;
        // each must still be there.
        EXPECT_EQ(front.count("SELECT COUNT(*) AS n FROM access_tokens WHERE revoked = 0"), 1) << c.action;
        EXPECT_EQ(front.count("SELECT COUNT(*) AS n FROM authorization_codes WHERE used = 0"), 1) << c.action;
        EXPECT_EQ(front.count("SELECT COUNT(*) AS n FROM account_recovery_codes"), 1) << c.action;
    }
    AdminFront front;
    front.store.sql(testing_store::refusing_trigger("INSERT ON settings"));
    // The settings form gives the same error page when its insert is refused.
    expect_page(front.post("/admin/settings", "key=k&value=v", front.admin_cookie), 500, "Internal Server Error");
}

TEST(AdminPages, AFailedStepIsLoggedWithItsCause) {
    using testing_store::refused_by_trigger;
    const auto directory = std::make_shared<Directory>();  // names nobody: fails
    AdminFront front(directory);
    const auto target = front.account("t@front.test");
    front.store.sql(testing_store::refusing_trigger("UPDATE OF status ON accounts"));
    // Given a name of its own, because two triggers in one SQLite database cannot share one and
    // the first has taken the default.
    front.store.sql(testing_store::refusing_trigger("INSERT ON settings", "refuse_setting"));
    const struct {
        // The requests are stored as functions and sent later, inside the loop, once the log is
        // being captured.
        std::function<support::RawReply()> send;
        std::string step;
        std::string error;
    } cases[] = {
        {[&] { return front.get("/admin", front.admin_cookie); }, "checking upstream connections", "directory unavailable"},
        {[&] { return front.act("ban", target, front.admin_cookie); }, "banning account", "banning account: " + refused_by_trigger},
        {[&] { return front.post("/admin/settings", "key=k&value=v", front.admin_cookie); }, "saving setting",
         "setting setting: " + refused_by_trigger},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so the single event expected below cannot come from the
        // case before it.
        const support::CapturedLog log("dorvane::web::admin=error");
        expect_page(c.send(), 500, "Internal Server Error");
        const auto events = log.events();
        ASSERT_EQ(events.size(), 1u) << c.step;
        EXPECT_EQ(events[0]["level"], "ERROR");
        // The visitor sees only the general message; the log has both the step that failed and the
        // underlying cause. Comparing the whole object also catches any extra field.
        EXPECT_EQ(events[0]["fields"], (nlohmann::json{{"message", c.step}, {"error", c.error}})) << c.step;
    }
}

}  // namespace
