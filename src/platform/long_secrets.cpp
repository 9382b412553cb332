/*
 * Wraps a credential store so that its entries accept secrets longer than one underlying entry
 * holds. The wrapping store hands out wrapping entries, which share the underlying store to open
 * further entries for the pieces. A read parses the head in the main entry, appends the pieces in
 * order and compares the checksum. A write stores the further pieces, then the head, then drops
 * surplus pieces of the previous secret. The head is the only record of the number of pieces, so
 * each operation reads it before changing anything.
 */
#include "platform/long_secrets.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

namespace {

// Control characters that a JSON text, or any other secret we store, does not start with.
constexpr std::string_view MARK = "\x1f"
                                  "orvane-pieces\x1f";
// 64 pieces of Credential Manager's 2,560 bytes make 160 KiB, far above any session.
constexpr std::size_t MAX_PIECES = 64;

// The cast matters: where char is signed, a byte of 0x80 or more would be sign-extended and flip
// the upper bits too, giving another sum for the same text.
std::uint64_t checksum(std::string_view text) { // FNV-1a
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3u;
    }
    return hash;
}

// `piece` counts from 0 but the names count from 1: piece 1 of "a" is "a#2". Piece 0 lives in the
// main entry under the plain account name and is not looked up here.
std::string piece_account(std::string_view account, std::size_t piece) {
    return fmt::format("{}#{}", account, piece + 1);
}

// The head of a split secret: the mark, the number of pieces and the checksum, then the first piece.
std::string head_of(std::size_t pieces, std::uint64_t sum) {
    // The sum is padded to 16 digits, so the head's length varies only with the digits of the
    // piece count; write_split relies on this to reserve room.
    return fmt::format("{}{} {:016x}\n", MARK, pieces, sum);
}

struct Head {
    std::size_t pieces = 0;
    std::uint64_t sum = 0;
    // Points into the text given to read_head, so it is valid only while that string lives.
    std::string_view first; // the first piece
};

// Nothing when `secret` is a plain secret; an error when it carries the mark but no readable head.
base::Result<std::optional<Head>> read_head(std::string_view secret) {
    if (!secret.starts_with(MARK)) {
        return std::optional<Head>();
    }
    const std::string_view rest = secret.substr(MARK.size());
    const auto space = rest.find(' ');
    const auto newline = rest.find('\n');
    Head head;
    // The first piece may itself hold spaces and newlines; only the first of each counts, and the
    // space must come before the newline.
    if (space == std::string_view::npos || newline == std::string_view::npos || newline < space) {
        return base::fail("the stored secret's head cannot be read");
    }
    const auto count = std::from_chars(rest.data(), rest.data() + space, head.pieces);
    const auto sum = std::from_chars(rest.data() + space + 1, rest.data() + newline, head.sum, 16);
    // Both numbers must fill their fields exactly, so "3x" is refused as a count. The upper bound
    // also limits how many entries a damaged head can make a reader open.
    if (count.ec != std::errc() || count.ptr != rest.data() + space || sum.ec != std::errc() ||
        sum.ptr != rest.data() + newline || head.pieces == 0 || head.pieces > MAX_PIECES) {
        return base::fail("the stored secret's head cannot be read");
    }
    head.first = rest.substr(newline + 1);
    return std::optional<Head>(head);
}

class LongSecretEntry final : public CredentialEntry {
  public:
    LongSecretEntry(std::shared_ptr<CredentialStore> store,
                    std::string service,
                    std::string account,
                    std::unique_ptr<CredentialEntry> entry,
                    std::size_t limit)
        : store_(std::move(store)), service_(std::move(service)), account_(std::move(account)),
          entry_(std::move(entry)), limit_(limit) {}

    base::Result<std::string> secret() override {
        auto stored = entry_->secret();
        if (!stored) {
            return stored;
        }
        auto head = read_head(*stored);
        if (!head) {
            return base::fail(std::move(head.error()));
        }
        // No head means a plain secret, returned as stored.
        if (!*head) {
            return stored;
        }
        // Copies the first piece out of `stored`; the loop therefore starts at piece 1.
        std::string whole((*head)->first);
        for (std::size_t piece = 1; piece < (*head)->pieces; ++piece) {
            auto entry = piece_entry(piece);
            if (!entry) {
                return base::fail(std::move(entry.error()));
            }
            auto text = (*entry)->secret();
            if (!text) {
                return base::fail(std::move(text.error()).context("reading a piece of the stored secret"));
            }
            whole += *text;
        }
        // Catches a write that stopped midway: new pieces under an old head each read well, but
        // together they do not give the old sum.
        if (checksum(whole) != (*head)->sum) {
            return base::fail("the stored secret is incomplete: its pieces do not match");
        }
        return whole;
    }

    base::Result<void> set_secret(std::string_view secret) override {
        // Must be read before writing, since the write replaces the head that holds the old count.
        const std::size_t before = stored_pieces();
        std::size_t pieces = 1;
        // A short secret that happens to start with the mark is split as well, usually into a
        // single piece behind a head; stored plainly, it would be taken for a head when read back.
        if (secret.size() <= limit_ && !secret.starts_with(MARK)) {
            if (auto written = entry_->set_secret(secret); !written) {
                return written;
            }
        } else {
            auto split = write_split(secret);
            if (!split) {
                return base::fail(std::move(split.error()));
            }
            pieces = *split;
        }
        // Pieces of a longer secret written before are left over; a failure to remove one is harmless.
        for (std::size_t piece = pieces; piece < before; ++piece) {
            // Going from 4 pieces to 2 removes pieces 2 and 3, the accounts ending in "#3" and
            // "#4".
            if (auto entry = piece_entry(piece)) {
                (void)(*entry)->remove();
            }
        }
        return {};
    }

    // The main entry goes last, so a removal cut short still leaves the count for another try.
    // Only its result is reported; failures on the further pieces are ignored.
    base::Result<void> remove() override {
        const std::size_t pieces = stored_pieces();
        for (std::size_t piece = 1; piece < pieces; ++piece) {
            if (auto entry = piece_entry(piece)) {
                (void)(*entry)->remove();
            }
        }
        return entry_->remove();
    }

  private:
    base::Result<std::unique_ptr<CredentialEntry>> piece_entry(std::size_t piece) {
        return store_->entry(service_, piece_account(account_, piece));
    }

    // How many entries the stored secret spans now: 1 when it is plain, missing or unreadable.
    std::size_t stored_pieces() {
        auto stored = entry_->secret();
        if (!stored) {
            return 1;
        }
        auto head = read_head(*stored);
        return head && *head ? (*head)->pieces : 1;
    }

    // The further pieces first and the head last, so that a head never names pieces not yet written.
    base::Result<std::size_t> write_split(std::string_view secret) {
        // Sized with the largest count, hence the longest head: 35 bytes. A one-digit count leaves
        // one byte of the main entry unused.
        const std::string head = head_of(MAX_PIECES, 0);
        // Keeps the subtraction below from wrapping and leaves at least one byte for the first
        // piece; it also rules out dividing by a limit of 0.
        if (limit_ <= head.size()) {
            return base::failf("the credential store keeps only {} bytes in an entry", limit_);
        }
        const std::size_t first = limit_ - head.size();
        const std::size_t rest = secret.size() > first ? secret.size() - first : 0;
        // Rounds up. With a limit of 2,560, `first` is 2,525; a secret of 6,000 bytes leaves
        // 3,475, which takes 2 further pieces, 3 in all.
        const std::size_t pieces = 1 + (rest + limit_ - 1) / limit_;
        // Checked before anything is written, so a secret that is too long leaves the stored one
        // as it was.
        if (pieces > MAX_PIECES) {
            return base::failf("the secret is longer than the {} bytes the credential store can keep",
                               first + (MAX_PIECES - 1) * limit_);
        }
        for (std::size_t piece = 1; piece < pieces; ++piece) {
            auto entry = piece_entry(piece);
            if (!entry) {
                return base::fail(std::move(entry.error()));
            }
            // In that example piece 1 starts at 2,525 and piece 2 at 5,085, where substr cuts the
            // last one to the 915 bytes left.
            const std::size_t at = first + (piece - 1) * limit_;
            if (auto written = (*entry)->set_secret(secret.substr(at, limit_)); !written) {
                return base::fail(std::move(written.error()).context("writing a piece of the secret"));
            }
        }
        std::string text = head_of(pieces, checksum(secret));
        text += secret.substr(0, first);
        if (auto written = entry_->set_secret(text); !written) {
            return base::fail(std::move(written.error()));
        }
        return pieces;
    }

    std::shared_ptr<CredentialStore> store_;
    std::string service_;
    std::string account_;
    std::unique_ptr<CredentialEntry> entry_;
    std::size_t limit_;
};

// Passes each lookup on and wraps the entry it gets; a failed lookup is returned unchanged.
class LongSecretStore final : public CredentialStore {
  public:
    LongSecretStore(std::shared_ptr<CredentialStore> store, std::size_t limit)
        : store_(std::move(store)), limit_(limit) {}

    base::Result<std::unique_ptr<CredentialEntry>> entry(std::string_view service,
                                                         std::string_view account) override {
        auto entry = store_->entry(service, account);
        if (!entry) {
            return entry;
        }
        // The names are copied because the entry needs them for later piece lookups, after the
        // caller's views may be gone.
        return std::unique_ptr<CredentialEntry>(std::make_unique<LongSecretEntry>(
            store_, std::string(service), std::string(account), std::move(*entry), limit_));
    }

  private:
    std::shared_ptr<CredentialStore> store_;
    std::size_t limit_;
};

} // namespace

// The limit is not checked here: one too small to hold a head shows only when a secret has to be
// split.
std::shared_ptr<CredentialStore> keep_long_secrets(std::shared_ptr<CredentialStore> store,
                                                   std::size_t limit) {
    return std::make_shared<LongSecretStore>(std::move(store), limit);
}

} // namespace platform
