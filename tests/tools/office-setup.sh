#!/usr/bin/env bash
# The README's "Setting up an office", step by step, on a private server of this machine
# (localhost stands for db.office.example, 127.0.0.1/32 for the office network), then what a
# clerk's role may and may not do with psql and fds.
# usage: office-setup.sh FDS SCHEMA_EXAMPLES_DIR
set -euo pipefail
FDS=$1
EXAMPLES=$2
BIN=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/zarn-office-XXXXXX")
DATA=$WORK/data
PORT=$((20000 + RANDOM % 20000))

# The server refuses to run as root: then its programs run as the postgres system user.
as_server() {
    if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
cleanup() {
    as_server "$BIN/pg_ctl" -D "$DATA" -m immediate -w stop >/dev/null 2>&1 || true
    rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
    echo "office-setup: $*" >&2
    exit 1
}
[ "$(id -u)" -eq 0 ] && chown postgres "$WORK"
cd "$WORK"
as_server "$BIN/initdb" -D "$DATA" -U zarn_super --auth-local=trust --auth-host=reject -E UTF8 --locale=C \
    --no-sync >/dev/null

# 1. The server's certificate, from an authority of the office.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 \
    -subj "/CN=Office authority" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign -keyout office-ca.key -out office-ca.crt 2>/dev/null
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -subj "/CN=localhost" -keyout server.key -out server.csr 2>/dev/null
printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n' >server.ext
openssl x509 -req -in server.csr -CA office-ca.crt -CAkey office-ca.key -CAcreateserial \
    -days 825 -extfile server.ext -out server.crt 2>/dev/null
cp server.crt server.key "$DATA/"
chmod 600 "$DATA/server.key"
[ "$(id -u)" -eq 0 ] && chown postgres "$DATA/server.crt" "$DATA/server.key"
cat >>"$DATA/postgresql.conf" <<EOF
ssl = on
ssl_cert_file = 'server.crt'
ssl_key_file = 'server.key'
password_encryption = scram-sha-256
listen_addresses = '127.0.0.1'
port = $PORT
unix_socket_directories = '$WORK'
fsync = off
EOF

# 2. pg_hba.conf: the script administers over the socket; the network takes TLS and SCRAM only.
cat >"$DATA/pg_hba.conf" <<EOF
local    all    zarn_super                 trust
hostssl  sales  zarn_admin,+sales_desktops  127.0.0.1/32  scram-sha-256
EOF
as_server "$BIN/pg_ctl" -D "$DATA" -l "$WORK/server.log" -w start >/dev/null

super() { "$BIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$WORK" -p "$PORT" -U zarn_super -d postgres "$@"; }

# 3. The administrator, who may make roles, and the database. The README sets passwords with
# psql's \password, which asks at the terminal; the script has none.
declare -A PASSWORD
for role in zarn_admin mary tom; do PASSWORD[$role]=$(openssl rand -hex 16); done
super -c "CREATE ROLE zarn_admin LOGIN CREATEROLE" -c "ALTER ROLE zarn_admin PASSWORD '${PASSWORD[zarn_admin]}'" \
    -c "CREATE DATABASE sales OWNER zarn_admin"
# 4. Each person's desktop: the password file and the office's authority.
for role in zarn_admin mary tom; do
    mkdir -p "$WORK/home/$role/.postgresql"
    echo "localhost:$PORT:sales:$role:${PASSWORD[$role]}" >"$WORK/home/$role/.pgpass"
    chmod 600 "$WORK/home/$role/.pgpass"
    cp office-ca.crt "$WORK/home/$role/.postgresql/root.crt"
done
as() {
    local role=$1
    shift
    env -u PGPASSFILE -u PGSSLROOTCERT -u PGPASSWORD HOME="$WORK/home/$role" PGUSER="$role" "$@"
}

# 5. The schema file of every desktop, and the demo's file table to move to the server.
sed "s|^storage customer.sqlite|server host=localhost port=$PORT dbname=sales sslmode=verify-full|" \
    "$EXAMPLES/customer.SFD" >customer.SFD
cp "$EXAMPLES/customer.SFD" customer-file.SFD
printf 'CustNo,Company,TaxRate\n1221,Kauai Dive Shoppe,8.5\n1231,Unisco,0\n' >customers.csv
"$FDS" import customer-file.SFD customers.csv >/dev/null

# 6. The desktops' group, the table and the rights, by the administrator; fds grant makes the
# people's roles, without passwords, and the administrator gives each its group and password.
admin() { as zarn_admin "$BIN/psql" -X -q -v ON_ERROR_STOP=1 "host=localhost port=$PORT dbname=sales sslmode=verify-full" "$@"; }
admin -c "CREATE ROLE sales_desktops NOLOGIN"
as zarn_admin "$FDS" copy customer-file.SFD customer.SFD >/dev/null
cat >office.access <<EOF
mary  Explorer  insert edit readonly=TaxRate,Country
tom   Explorer  delete
EOF
shown=$(as zarn_admin "$FDS" grant customer.SFD office.access)
for role in mary tom; do
    echo "$shown" | grep -qxF "made role $role (LOGIN, no password yet: set one with \\password $role in psql)" ||
        fail "fds grant made no role $role: $shown"
    admin -c "GRANT sales_desktops TO $role" -c "ALTER ROLE $role PASSWORD '${PASSWORD[$role]}'"
done
echo "$shown" | grep -qx "mary: browse, insert, edit (not Country, TaxRate); no delete" || fail "fds grant: $shown"
echo "$shown" | grep -qx "tom: browse, delete; no insert, edit" || fail "fds grant: $shown"
again=$(as zarn_admin "$FDS" grant customer.SFD office.access)
[ "$again" = "$(echo "$shown" | grep -v '^made role')" ] || fail "fds grant again: $again"

# 7. What each role can and cannot do.
clerk() { as mary "$BIN/psql" -X -q -v ON_ERROR_STOP=1 "host=localhost port=$PORT dbname=sales sslmode=verify-full" "$@"; }
printf 'CustNo,Company\n1300,Mary'"'"'s own\n' >new.csv
as mary "$FDS" import customer.SFD new.csv | grep -qx "imported 1, refused 0" || fail "mary cannot insert"
clerk -c "UPDATE customer SET \"Company\" = 'Unisco Ltd' WHERE \"CustNo\" = 1231" || fail "mary cannot edit"
for sql in "UPDATE customer SET \"TaxRate\" = '1'" "DELETE FROM customer" "TRUNCATE customer" \
    "DROP TABLE customer" "SELECT setval('customer__versions', 1)" "UPDATE customer SET _version = 1" \
    "ALTER TABLE customer DISABLE TRIGGER customer__notify" "UPDATE _zarn_meta SET schema = ''" \
    "INSERT INTO customer (\"CustNo\", \"LastInvoiceDate\") VALUES (5, 'not a date')"; do
    if clerk -c "$sql" 2>/dev/null; then fail "mary may: $sql"; fi
done
as tom "$FDS" import customer.SFD new.csv >/dev/null 2>&1 && fail "tom may insert"
[ "$(as tom "$FDS" count customer.SFD)" = 3 ] || fail "tom cannot browse"
# Nobody else is let in over the network, and no line can send a password elsewhere.
if env HOME="$WORK/home/mary" PGUSER=zarn_super "$BIN/psql" -X -q \
    "host=localhost port=$PORT dbname=sales sslmode=verify-full" -c "SELECT 1" 2>/dev/null; then
    fail "the superuser came in over the network"
fi
sed "s|sslmode=verify-full|sslmode=require|" customer.SFD >loose.SFD
loose=$(as mary "$FDS" count loose.SFD 2>&1 || true)
echo "$loose" | grep -q "without proving its identity" || fail "a loose line was taken: $loose"
check=$(as zarn_admin "$FDS" check customer.SFD)
echo "$check" | grep -q "sound, 3 records" || fail "fds check: $check"
echo "office-setup: every step done"
