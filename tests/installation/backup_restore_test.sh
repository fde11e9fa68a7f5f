#!/bin/sh
# ostra-app-backup and ostra-app-restore end to end: the real restic into a local repository,
# a fake kubectl whose exec streams a database dump and a volume's archive. Restore puts the
# same bytes back, with the application scaled down meanwhile; no secret is ever printed.
. "$(dirname "$0")/common.sh"
here=$(cd "$(dirname "$0")" && pwd)
make_project
o() { "$ostra" "$@" >/dev/null; }
o config set cloud.backup.root "$work/repo"
o config set cloud.backup.staging "$work/staging"
o secret set cloud.backupPassword secret-restic-0000

# What the cluster holds: a dump that differs per run, and the files of nextcloud's volume.
mkdir -p "$work/volume/data/alice" "$work/back"
head -c 3000 /dev/urandom | base64 >"$work/volume/data/alice/notes.txt"
printf 'hello\n' >"$work/volume/config.php"
printf -- '-- dump %s\nCREATE TABLE t (x int);\n' "$(date +%s%N)" >"$work/dump.sql"
fake kubectl "
log='$work/kubectl.log'
echo \"\$*\" >>\"\$log\"
case \"\$*\" in
  'exec -n postgresql deploy/postgresql -- pg_dump -U postgres --clean --if-exists --create nextcloud') cat '$work/dump.sql' ;;
  'exec -n nextcloud deploy/nextcloud -- tar -C /var/www/html -cf - .') tar -C '$work/volume' -cf - . ;;
  'exec -n postgresql deploy/postgresql -- pg_dumpall -U postgres --clean --if-exists') echo '-- all' ;;
  'exec -n monitoring deploy/grafana -- tar -C /var/lib/grafana -cf - .') tar -C '$work/volume' -cf - config.php ;;
  'get deployments,statefulsets -n nextcloud '*) printf 'Deployment/nextcloud=2\n' ;;
  'exec -i -n postgresql deploy/postgresql -- psql -U postgres -d postgres -q') cat >'$work/back/dump.sql' ;;
  'exec -i -n nextcloud ostra-restore-nextcloud-data -- '*) mkdir -p '$work/back/volume'; tar -C '$work/back/volume' -xf - ;;
  'exec '*) echo \"unexpected: \$*\" >&2; exit 1 ;;
esac
exit 0"
export PATH="$work/fake:$PATH"
restic -r "$work/repo" init >/dev/null 2>&1 <<PW
secret-restic-0000
secret-restic-0000
PW
snapshots() { RESTIC_PASSWORD=secret-restic-0000 restic -r "$work/repo" snapshots --json --tag "ostra-cloud,$1" | grep -o '"short_id"' | wc -l; }

# Backup: staged, then one snapshot tagged ostra-cloud, nextcloud and the date.
"$ostra" app backup nextcloud >"$work/out" 2>&1 || fail "app backup: $(cat "$work/out")"
cmp -s "$work/dump.sql" "$work/staging/apps/nextcloud/postgres.sql" || fail "the staged dump differs"
[ -f "$work/staging/apps/nextcloud/volume-nextcloud-data.tar" ] || fail "no staged volume archive"
[ "$(snapshots nextcloud)" = 1 ] || fail "not one nextcloud snapshot"
RESTIC_PASSWORD=secret-restic-0000 restic -r "$work/repo" snapshots --tag "ostra-cloud,nextcloud,$(date +%Y-%m-%d)" --json | grep -q '"short_id"' ||
  fail "the snapshot lacks the date tag"

# Under ostra backup the script only stages: ostra's own upload is the one new snapshot.
"$ostra" backup >"$work/out" 2>&1 || fail "ostra backup: $(cat "$work/out")"
[ "$(snapshots nextcloud)" = 2 ] || fail "ostra backup made $(snapshots nextcloud) nextcloud snapshots, not 2"
[ "$(snapshots monitoring)" = 1 ] || fail "ostra backup did not upload the staged monitoring"
[ -f "$work/staging/apps/traefik/ostra-backup.info" ] || fail "traefik, which declares nothing, was not staged"

# Restore the latest into an emptied staging area: the same bytes come back.
rm -rf "$work/staging"
: >"$work/kubectl.log"
"$ostra" app restore nextcloud --force >"$work/out" 2>&1 || fail "app restore: $(cat "$work/out")"
cmp -s "$work/dump.sql" "$work/back/dump.sql" || fail "the restored dump differs"
diff -r "$work/volume" "$work/back/volume" >/dev/null || fail "the restored volume differs"
grep -q "^scale -n nextcloud Deployment/nextcloud --replicas=0$" "$work/kubectl.log" || fail "not scaled down"
tail -2 "$work/kubectl.log" | grep -q "^scale -n nextcloud Deployment/nextcloud --replicas=2$" || fail "not scaled back to 2 at the end"
first_exec=$(grep -n '^exec -i' "$work/kubectl.log" | head -1 | cut -d: -f1)
down=$(grep -n 'replicas=0' "$work/kubectl.log" | cut -d: -f1)
[ "$down" -lt "$first_exec" ] || fail "data was put back before the application was scaled down"

# A failing restore still scales back; a missing snapshot is a clear error.
fake kubectl "echo \"\$*\" >>'$work/kubectl.log'
case \"\$*\" in 'get deployments'*) echo 'Deployment/nextcloud=1' ;; 'exec -i -n postgresql'*) echo 'psql: server closed' >&2; exit 2 ;; esac"
: >"$work/kubectl.log"
"$ostra" app restore nextcloud --force >"$work/out" 2>&1 && fail "a failing psql was reported as success"
grep -q "nextcloud: psql failed" "$work/out" || fail "no psql message: $(cat "$work/out")"
tail -1 "$work/kubectl.log" | grep -q "replicas=1$" || fail "not scaled back after a failure: $(cat "$work/kubectl.log")"
"$ostra" app restore nextcloud --force --snapshot deadbeef >"$work/out" 2>&1 && fail "restoring a snapshot that does not exist succeeded"
grep -q "nextcloud: restic restore deadbeef failed" "$work/out" || fail "no snapshot message: $(cat "$work/out")"

# A missing setting: status 1 and what to set.
o config set cloud.backup.staging ""
"$ostra" app backup nextcloud >"$work/out" 2>&1 && fail "backup without staging succeeded"
grep -q "cloud.backup.staging is not set: ostra config set cloud.backup.staging <value>" "$work/out" || fail "no staging message: $(cat "$work/out")"

if grep -rq 'secret-' "$work"/out "$work/kubectl.log"; then fail "a secret was printed"; fi
finish "app backup and restore: staged, backed up with restic, the same bytes restored"
