// server/migrations.cpp: the schema steps and the loop that applies them.
// The version is re-read inside each step's write transaction, so a second
// process opening the same database at the same moment cannot apply a step
// twice. Tables are STRICT: a wrong type is refused, not silently stored.
#include "server/migrations.h"

#include <optional>
#include <string>

namespace {

constexpr const char* steps[] = {
    // 1: the public shop profile, filled in by registration.
    R"sql(
      CREATE TABLE shops (
        id TEXT PRIMARY KEY,
        name TEXT,
        business_type TEXT,
        slug TEXT,
        logo TEXT,
        created_at TEXT NOT NULL
      ) STRICT;
    )sql",
    // 2: the page's key-value store, one namespace per shop. A key is opaque
    // data; version counts the writes of that key.
    R"sql(
      CREATE TABLE kv (
        shop_id TEXT NOT NULL,
        key TEXT NOT NULL,
        value TEXT NOT NULL,
        version INTEGER NOT NULL,
        PRIMARY KEY (shop_id, key)
      ) STRICT;
    )sql",
    // 3: the people of a shop and their sign-in sessions. A session holds only
    // the SHA-256 of its token; the role stays on the user, so a change of role
    // applies to sessions already open. Removing a user ends their sessions.
    R"sql(
      CREATE TABLE users (
        shop_id TEXT NOT NULL,
        username TEXT NOT NULL,
        role TEXT NOT NULL,
        created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
        PRIMARY KEY (shop_id, username)
      ) STRICT;
      CREATE TABLE sessions (
        token_hash TEXT PRIMARY KEY,
        shop_id TEXT NOT NULL,
        username TEXT NOT NULL,
        created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
        expires_at TEXT NOT NULL,
        FOREIGN KEY (shop_id, username) REFERENCES users (shop_id, username) ON DELETE CASCADE
      ) STRICT;
      CREATE INDEX sessions_by_user ON sessions (shop_id, username);
    )sql",
    // 4: sign-in and recovery. Users get an argon2id password hash, a lock-out
    // count, an active flag (a deactivated user's sessions end at once, by
    // trigger, whoever deactivates) and a phone and e-mail in normal form,
    // each unique in its shop so that recovery finds one person. Recovery
    // codes are kept only as hashes; messages wait in the outbox. Branches
    // are the shop's own; none by default.
    R"sql(
      ALTER TABLE users ADD COLUMN password_hash TEXT NOT NULL DEFAULT '';
      ALTER TABLE users ADD COLUMN must_change_password INTEGER NOT NULL DEFAULT 0;
      ALTER TABLE users ADD COLUMN active INTEGER NOT NULL DEFAULT 1;
      ALTER TABLE users ADD COLUMN failed_attempts INTEGER NOT NULL DEFAULT 0;
      ALTER TABLE users ADD COLUMN locked_until TEXT;
      ALTER TABLE users ADD COLUMN phone TEXT;
      ALTER TABLE users ADD COLUMN email TEXT;
      CREATE UNIQUE INDEX users_by_phone ON users (shop_id, phone) WHERE phone IS NOT NULL;
      CREATE UNIQUE INDEX users_by_email ON users (shop_id, email) WHERE email IS NOT NULL;
      CREATE TRIGGER deactivation_ends_sessions AFTER UPDATE OF active ON users WHEN NEW.active = 0
      BEGIN
        DELETE FROM sessions WHERE shop_id = NEW.shop_id AND username = NEW.username;
      END;
      CREATE TABLE password_resets (
        id TEXT PRIMARY KEY,
        shop_id TEXT NOT NULL,
        username TEXT,
        identity TEXT NOT NULL,
        code_hash TEXT NOT NULL,
        expires_at TEXT NOT NULL,
        attempts INTEGER NOT NULL DEFAULT 0,
        used INTEGER NOT NULL DEFAULT 0,
        created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
        FOREIGN KEY (shop_id, username) REFERENCES users (shop_id, username) ON DELETE CASCADE
      ) STRICT;
      CREATE TABLE outbox (
        id INTEGER PRIMARY KEY,
        shop_id TEXT NOT NULL,
        recipient TEXT NOT NULL,
        message TEXT NOT NULL,
        created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
      ) STRICT;
      CREATE TABLE branches (
        shop_id TEXT NOT NULL,
        id TEXT NOT NULL,
        branch_name TEXT NOT NULL,
        branch_code TEXT,
        is_main_branch INTEGER NOT NULL DEFAULT 0,
        PRIMARY KEY (shop_id, id)
      ) STRICT;
    )sql",
    // 5: the chart of accounts a shop has chosen, replaced whole; version
    // counts the replacements. A shop without a chart runs on the built-in one.
    R"sql(
      CREATE TABLE charts (
        shop_id TEXT PRIMARY KEY,
        version INTEGER NOT NULL
      ) STRICT;
      CREATE TABLE chart_accounts (
        shop_id TEXT NOT NULL REFERENCES charts (shop_id) ON DELETE CASCADE,
        position INTEGER NOT NULL,
        code TEXT NOT NULL,
        name TEXT NOT NULL,
        account_type TEXT NOT NULL CHECK (account_type IN ('Asset', 'Liability', 'Equity', 'Income', 'Expense')),
        normal_balance TEXT NOT NULL CHECK (normal_balance IN ('debit', 'credit')),
        PRIMARY KEY (shop_id, code)
      ) STRICT;
    )sql",
    // 6: eTIMS: each product's KRA item codes, one mapping per (shop, product
    // key), and the outbox where the local stand-in for KRA keeps what was
    // handed on, in order, for a real sender to take.
    R"sql(
      CREATE TABLE etims_items (
        shop_id TEXT NOT NULL,
        product_key TEXT NOT NULL,
        item_cd TEXT,
        item_cls_cd TEXT,
        item_name TEXT NOT NULL,
        bcd TEXT,
        default_price REAL NOT NULL,
        tax_ty_cd TEXT,
        updated_by TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        PRIMARY KEY (shop_id, product_key)
      ) STRICT;
      CREATE TABLE etims_outbox (
        id INTEGER PRIMARY KEY,
        shop_id TEXT NOT NULL,
        kind TEXT NOT NULL,
        payload TEXT NOT NULL,
        recorded_at TEXT NOT NULL
      ) STRICT;
    )sql",
    // 7: the sale register: every sale the server recorded, once per (shop,
    // idempotency key) whoever retries it, with the payload as first sent
    // (canonical JSON) and its serial number, "SRV-" and the shop's own
    // sequence.
    R"sql(
      CREATE TABLE sale_register (
        shop_id TEXT NOT NULL,
        idempotency_key TEXT NOT NULL,
        payload TEXT NOT NULL,
        sequence INTEGER NOT NULL,
        serial_no TEXT NOT NULL,
        username TEXT NOT NULL,
        role TEXT NOT NULL,
        source TEXT NOT NULL CHECK (source IN ('checkout', 'mpesa')),
        recorded_at TEXT NOT NULL,
        PRIMARY KEY (shop_id, idempotency_key),
        UNIQUE (shop_id, sequence),
        UNIQUE (shop_id, serial_no)
      ) STRICT;
    )sql",
    // 8: M-Pesa. Each shop's Daraja account, its consumer secret and passkey
    // sealed (nonce and secretbox) under the data folder's key file, never in
    // the clear. Each payment prompt, reachable by its Daraja request id and
    // by the SHA-256 of its callback path's secret; at most one live prompt
    // (waiting or paid) per sale key, so a sale is never charged twice.
    R"sql(
      CREATE TABLE mpesa_config (
        shop_id TEXT PRIMARY KEY,
        environment TEXT NOT NULL CHECK (environment IN ('sandbox', 'production')),
        shortcode TEXT NOT NULL,
        transaction_type TEXT NOT NULL,
        consumer_key TEXT NOT NULL,
        consumer_secret BLOB NOT NULL,
        passkey BLOB NOT NULL,
        updated_at TEXT NOT NULL
      ) STRICT;
      CREATE TABLE mpesa_prompts (
        id INTEGER PRIMARY KEY,
        shop_id TEXT NOT NULL,
        idempotency_key TEXT NOT NULL,
        payload TEXT NOT NULL,
        username TEXT NOT NULL,
        role TEXT NOT NULL,
        phone TEXT NOT NULL,
        amount_charged INTEGER NOT NULL,
        callback_hash TEXT NOT NULL UNIQUE,
        checkout_request_id TEXT UNIQUE,
        status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'completed', 'failed')),
        mpesa_receipt TEXT,
        result_desc TEXT,
        pushed_at_ms INTEGER NOT NULL,
        queried_at_ms INTEGER
      ) STRICT;
      CREATE UNIQUE INDEX mpesa_prompts_live_key ON mpesa_prompts (shop_id, idempotency_key)
        WHERE status <> 'failed';
    )sql",
    // 9: the shop state as records (server/record_store.h): one row per
    // (shop, collection, record identity), body NULL once deleted; position
    // is the shop's sequence at the first add, seq at the last change. Each
    // shop has one change sequence; a collection's version is the sequence
    // of its last change. Sync batches keep their reply under their key;
    // counter blocks are the document numbers issued to each device.
    R"sql(
      CREATE TABLE records (
        shop_id TEXT NOT NULL,
        collection TEXT NOT NULL,
        record_id TEXT NOT NULL,
        body TEXT,
        version INTEGER NOT NULL,
        seq INTEGER NOT NULL,
        position INTEGER NOT NULL,
        PRIMARY KEY (shop_id, collection, record_id)
      ) STRICT;
      CREATE INDEX records_by_seq ON records (shop_id, seq);
      CREATE INDEX records_in_order ON records (shop_id, collection, position);
      CREATE INDEX records_sale_invoice ON records (shop_id, json_extract(body, '$.invoice'))
        WHERE collection = 'sales';
      CREATE TABLE shop_sequence (
        shop_id TEXT PRIMARY KEY,
        seq INTEGER NOT NULL
      ) STRICT;
      CREATE TABLE collection_versions (
        shop_id TEXT NOT NULL,
        collection TEXT NOT NULL,
        version INTEGER NOT NULL,
        PRIMARY KEY (shop_id, collection)
      ) STRICT;
      CREATE TABLE sync_batches (
        shop_id TEXT NOT NULL,
        idempotency_key TEXT NOT NULL,
        reply TEXT NOT NULL,
        PRIMARY KEY (shop_id, idempotency_key)
      ) STRICT;
      CREATE TABLE counter_blocks (
        shop_id TEXT NOT NULL,
        counter TEXT NOT NULL,
        device_id TEXT NOT NULL,
        first INTEGER NOT NULL,
        last INTEGER NOT NULL,
        PRIMARY KEY (shop_id, counter, first)
      ) STRICT;
    )sql",
    // 10: attempts worth limiting (failed sign-ins per account and client
    // address, recovery requests and guesses per identity and per address),
    // one row per attempt with its instant, so a limit reads "how many since"
    // and old rows are forgotten. Failed sign-ins no longer lock an account:
    // the counter goes and the locks it set are lifted; locked_until is left
    // to an Admin's deliberate lock. Expired sessions are found by expiry to
    // be purged. An outbox message notes when it was handed on.
    R"sql(
      CREATE TABLE attempts (
        kind TEXT NOT NULL,
        subject TEXT NOT NULL,
        at TEXT NOT NULL
      ) STRICT;
      CREATE INDEX attempts_by_subject ON attempts (kind, subject, at);
      CREATE INDEX attempts_by_time ON attempts (at);
      UPDATE users SET locked_until = NULL;
      ALTER TABLE users DROP COLUMN failed_attempts;
      CREATE INDEX sessions_by_expiry ON sessions (expires_at);
      ALTER TABLE outbox ADD COLUMN sent_at TEXT;
    )sql",
    // 11: a prompt the cashier gave up on is "cancelled"; paid after that, it
    // is money to refund ("refund_due", then "refunded" by an Admin), never a
    // sale. Only a waiting or paid prompt holds its sale key. SQLite cannot
    // change a CHECK, so the table is copied.
    R"sql(
      CREATE TABLE mpesa_prompts_next (
        id INTEGER PRIMARY KEY,
        shop_id TEXT NOT NULL,
        idempotency_key TEXT NOT NULL,
        payload TEXT NOT NULL,
        username TEXT NOT NULL,
        role TEXT NOT NULL,
        phone TEXT NOT NULL,
        amount_charged INTEGER NOT NULL,
        callback_hash TEXT NOT NULL UNIQUE,
        checkout_request_id TEXT UNIQUE,
        status TEXT NOT NULL DEFAULT 'pending'
          CHECK (status IN ('pending', 'completed', 'failed', 'cancelled', 'refund_due', 'refunded')),
        mpesa_receipt TEXT,
        result_desc TEXT,
        pushed_at_ms INTEGER NOT NULL,
        queried_at_ms INTEGER,
        paid_at TEXT,
        refunded_at TEXT,
        refunded_by TEXT
      ) STRICT;
      INSERT INTO mpesa_prompts_next (id, shop_id, idempotency_key, payload, username, role, phone, amount_charged,
                                      callback_hash, checkout_request_id, status, mpesa_receipt, result_desc,
                                      pushed_at_ms, queried_at_ms)
        SELECT id, shop_id, idempotency_key, payload, username, role, phone, amount_charged, callback_hash,
               checkout_request_id, status, mpesa_receipt, result_desc, pushed_at_ms, queried_at_ms
        FROM mpesa_prompts;
      DROP TABLE mpesa_prompts;
      ALTER TABLE mpesa_prompts_next RENAME TO mpesa_prompts;
      CREATE UNIQUE INDEX mpesa_prompts_live_key ON mpesa_prompts (shop_id, idempotency_key)
        WHERE status IN ('pending', 'completed');
      CREATE INDEX mpesa_prompts_refunds ON mpesa_prompts (shop_id, status);
    )sql",
    // 12: returns recorded by the server, once per (shop, idempotency key):
    // the request as canonical JSON (a retry must match it) and the answer
    // given, kept to be given again. Published receipts: one link per
    // (shop, invoice), its unguessable token and the latest snapshot.
    R"sql(
      CREATE TABLE receipt_links (
        shop_id TEXT NOT NULL,
        invoice INTEGER NOT NULL,
        token TEXT NOT NULL UNIQUE,
        payload TEXT NOT NULL,
        published_at TEXT NOT NULL,
        PRIMARY KEY (shop_id, invoice)
      ) STRICT;
      CREATE TABLE return_register (
        shop_id TEXT NOT NULL,
        idempotency_key TEXT NOT NULL,
        payload TEXT NOT NULL,
        reply TEXT NOT NULL,
        username TEXT NOT NULL,
        recorded_at TEXT NOT NULL,
        PRIMARY KEY (shop_id, idempotency_key)
      ) STRICT;
    )sql",
    // 13: stakeholder invitations, keyed by shop first. The link's token is
    // a credential, so only its SHA-256 is kept. Their audit is append-only:
    // a row, once written, can be neither changed nor removed.
    R"sql(
      CREATE TABLE stakeholder_invitations (
        shop_id TEXT NOT NULL,
        id TEXT NOT NULL,
        token_hash TEXT NOT NULL UNIQUE,
        stakeholder_type TEXT NOT NULL,
        display_name TEXT NOT NULL,
        relationship_label TEXT NOT NULL,
        invite_email TEXT,
        invite_phone TEXT,
        credit_terms_days INTEGER NOT NULL,
        credit_limit REAL,
        status TEXT NOT NULL CHECK (status IN ('PENDING', 'ACCEPTED', 'REVOKED', 'EXPIRED')),
        created_by TEXT NOT NULL,
        created_at TEXT NOT NULL,
        expires_at TEXT NOT NULL,
        PRIMARY KEY (shop_id, id)
      ) STRICT;
      CREATE INDEX stakeholder_invitations_by_age ON stakeholder_invitations (shop_id, created_at);
      CREATE TABLE stakeholder_audit (
        shop_id TEXT NOT NULL,
        invitation_id TEXT NOT NULL,
        action TEXT NOT NULL CHECK (action IN ('CREATED', 'REVOKED')),
        username TEXT NOT NULL,
        at TEXT NOT NULL
      ) STRICT;
      CREATE TRIGGER stakeholder_audit_no_update BEFORE UPDATE ON stakeholder_audit
        BEGIN SELECT RAISE(ABORT, 'the stakeholder audit is append-only'); END;
      CREATE TRIGGER stakeholder_audit_no_delete BEFORE DELETE ON stakeholder_audit
        BEGIN SELECT RAISE(ABORT, 'the stakeholder audit is append-only'); END;
    )sql",
    // 14: user administration. Each user gets a number of its own, the key of
    // an Admin's changes (a rowid may change with VACUUM on a table keyed by
    // name), given at insert whoever inserts. A shop notes whether its users
    // setup is still to come: registration sets it; shops made before are set up.
    R"sql(
      ALTER TABLE users ADD COLUMN id INTEGER;
      UPDATE users SET id = rowid;
      CREATE UNIQUE INDEX users_by_id ON users (id);
      CREATE TRIGGER users_numbered AFTER INSERT ON users WHEN NEW.id IS NULL
      BEGIN
        UPDATE users SET id = (SELECT ifnull(max(id), 0) + 1 FROM users) WHERE rowid = NEW.rowid;
      END;
      ALTER TABLE shops ADD COLUMN users_setup_required INTEGER NOT NULL DEFAULT 0;
    )sql",
    // 15: catalogue import batches, keyed by shop first and reached only by
    // their shop, user and random id. `counts` is set when committed; an
    // uncommitted batch is dropped after a day.
    R"sql(
      CREATE TABLE import_batches (
        shop_id TEXT NOT NULL,
        id TEXT NOT NULL,
        username TEXT NOT NULL,
        created_at TEXT NOT NULL,
        batch_rows TEXT NOT NULL,
        decisions TEXT NOT NULL,
        counts TEXT,
        PRIMARY KEY (shop_id, id)
      ) STRICT;
      CREATE INDEX import_batches_by_age ON import_batches (shop_id, created_at);
    )sql",
    // 16: the HR tab's postings (salary advances, manual wages) recorded by
    // the server, once per (shop, idempotency key), with the reply given.
    R"sql(
      CREATE TABLE hr_postings (
        shop_id TEXT NOT NULL,
        idempotency_key TEXT NOT NULL,
        payload TEXT NOT NULL,
        reply TEXT NOT NULL,
        username TEXT NOT NULL,
        recorded_at TEXT NOT NULL,
        PRIMARY KEY (shop_id, idempotency_key)
      ) STRICT;
    )sql",
    // 17: depreciations and disposals of assets posted by the server, once
    // per (shop, idempotency key): the request as canonical JSON (a retry
    // must match it) and the answer given, kept to be given again.
    R"sql(
      CREATE TABLE asset_commands (
        shop_id TEXT NOT NULL,
        idempotency_key TEXT NOT NULL,
        asset_id TEXT NOT NULL,
        command TEXT NOT NULL CHECK (command IN ('depreciate', 'dispose')),
        payload TEXT NOT NULL,
        reply TEXT NOT NULL,
        username TEXT NOT NULL,
        recorded_at TEXT NOT NULL,
        PRIMARY KEY (shop_id, idempotency_key)
      ) STRICT;
    )sql",
    // 18: goods received notes accepted into stock by the server, once per
    // (shop, idempotency key) and once per note: the request (a retry must
    // match it) and the answer given, kept to be given again.
    R"sql(
      CREATE TABLE grn_acceptances (
        shop_id TEXT NOT NULL,
        idempotency_key TEXT NOT NULL,
        grn_id TEXT NOT NULL,
        payload TEXT NOT NULL,
        reply TEXT NOT NULL,
        username TEXT NOT NULL,
        recorded_at TEXT NOT NULL,
        PRIMARY KEY (shop_id, idempotency_key),
        UNIQUE (shop_id, grn_id)
      ) STRICT;
    )sql",
    // 19: each shop's eTIMS link as the system owner configured it, with the
    // outcome of its initialisation.
    R"sql(
      CREATE TABLE etims_config (
        shop_id TEXT PRIMARY KEY,
        pin TEXT NOT NULL,
        branch_id TEXT NOT NULL,
        device_serial TEXT NOT NULL,
        status TEXT NOT NULL,
        initialized INTEGER NOT NULL,
        last_error TEXT NOT NULL,
        updated_at TEXT NOT NULL
      ) STRICT;
    )sql",
    // 20: a procurement document's approval records found by its id, asked
    // on every change of a procurement document.
    R"sql(
      CREATE INDEX records_approval_document ON records (shop_id, json_extract(body, '$.document_id'))
        WHERE collection = 'procurementApprovals';
    )sql",
    // 21: supplier invoices matched by the server once per key; an order's
    // notes and invoices, and an invoice's entry and bill, found by id.
    R"sql(
      CREATE TABLE invoice_matches (
        shop_id TEXT NOT NULL,
        idempotency_key TEXT NOT NULL,
        invoice_id TEXT NOT NULL,
        payload TEXT NOT NULL,
        reply TEXT NOT NULL,
        username TEXT NOT NULL,
        recorded_at TEXT NOT NULL,
        PRIMARY KEY (shop_id, idempotency_key)
      ) STRICT;
      CREATE INDEX records_procurement_order ON records (shop_id, CAST(json_extract(body, '$.poId') AS TEXT))
        WHERE collection = 'procurement';
      CREATE INDEX records_journal_invoice ON records (shop_id, CAST(json_extract(body, '$.invoiceId') AS TEXT))
        WHERE collection = 'journal';
      CREATE INDEX records_bill_invoice ON records (shop_id, CAST(json_extract(body, '$.invoiceId') AS TEXT))
        WHERE collection = 'supplierBills';
    )sql",
    // 22: a supplier's open payment voucher for a document number, asked on
    // every new voucher.
    R"sql(
      CREATE INDEX records_voucher_source ON records (shop_id,
        CAST(json_extract(body, '$.supplier_id') AS TEXT), lower(json_extract(body, '$.source_document_number')))
        WHERE collection = 'paymentVouchers';
    )sql",
    // 23: payroll runs posted by the server, once per (shop, idempotency
    // key), with the reply given; and at most one run per (shop, employee,
    // period), whichever instance of the server posts it.
    R"sql(
      CREATE TABLE payroll_commands (
        shop_id TEXT NOT NULL,
        idempotency_key TEXT NOT NULL,
        payload TEXT NOT NULL,
        reply TEXT NOT NULL,
        username TEXT NOT NULL,
        recorded_at TEXT NOT NULL,
        PRIMARY KEY (shop_id, idempotency_key)
      ) STRICT;
      CREATE UNIQUE INDEX records_payroll_run_month
        ON records (shop_id, json_extract(body, '$.employeeId'), json_extract(body, '$.period'))
        WHERE collection = 'payrollRuns';
    )sql",
    // 24: guests' orders recorded once per (shop, idempotency key), with the
    // reply given.
    R"sql(
      CREATE TABLE public_orders (
        shop_id TEXT NOT NULL,
        idempotency_key TEXT NOT NULL,
        payload TEXT NOT NULL,
        reply TEXT NOT NULL,
        recorded_at TEXT NOT NULL,
        PRIMARY KEY (shop_id, idempotency_key)
      ) STRICT;
    )sql",
    // 25: onboarding. A registered shop's cycle: the steps completed and the
    // data saved with each, the identity captured beside the public profile,
    // the finance profile of its financial setup; and its bank and payment
    // accounts, one per (channel, number), so a retried setup adds none twice.
    R"sql(
      CREATE TABLE onboarding (
        shop_id TEXT PRIMARY KEY,
        identity_type TEXT,
        recovery_phone TEXT,
        recovery_email TEXT,
        profile TEXT NOT NULL DEFAULT '{}',
        completed_steps TEXT NOT NULL DEFAULT '[]',
        data TEXT NOT NULL DEFAULT '{}',
        finance_profile TEXT
      ) STRICT;
      CREATE TABLE bank_accounts (
        shop_id TEXT NOT NULL,
        id INTEGER NOT NULL,
        channel_type TEXT NOT NULL,
        number TEXT NOT NULL,
        account TEXT NOT NULL,
        saved_at TEXT NOT NULL,
        PRIMARY KEY (shop_id, id),
        UNIQUE (shop_id, channel_type, number)
      ) STRICT;
    )sql",
};

std::optional<std::string> execute(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return std::nullopt;
  std::string error = message ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  return error;
}

std::optional<int> userVersion(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr) != SQLITE_OK) return std::nullopt;
  std::optional<int> version;
  if (sqlite3_step(statement) == SQLITE_ROW) version = sqlite3_column_int(statement, 0);
  sqlite3_finalize(statement);
  return version;
}

}  // namespace

std::span<const char* const> schemaMigrations() { return steps; }

Result<void> migrate(sqlite3* db, std::span<const char* const> steps) {
  const int latest = int(steps.size());
  for (;;) {
    if (auto error = execute(db, "BEGIN IMMEDIATE")) return Error{"Cannot start a schema migration: " + *error + "."};
    auto version = userVersion(db);
    if (!version || *version >= latest) {
      execute(db, "ROLLBACK");
      if (!version) return Error{std::string("Cannot read the schema version: ") + sqlite3_errmsg(db) + "."};
      if (*version == latest) return {};
      return Error{"This database was written by a newer tavoni-server (schema version " + std::to_string(*version) +
                   "; this program knows up to " + std::to_string(latest) + ")."};
    }
    // PRAGMA takes no bound parameters; the value is our own counter.
    auto error = execute(db, steps[*version]);
    if (!error) error = execute(db, ("PRAGMA user_version = " + std::to_string(*version + 1)).c_str());
    if (!error) error = execute(db, "COMMIT");
    if (error) {
      execute(db, "ROLLBACK");
      return Error{"Schema migration " + std::to_string(*version + 1) + " failed: " + *error + "."};
    }
  }
}
