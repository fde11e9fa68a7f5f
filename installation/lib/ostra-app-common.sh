# shellcheck shell=bash
# Shared by ostra-app-backup and ostra-app-restore. Settings come only through ostra itself
# ("$OSTRA" config get / secret get); nothing here reads YAML. What an application keeps is
# declared under apps.<name>.backup (its manifest's config defaults, written by `ostra app add`):
#
#   backup:
#     postgres:                 # a database dumped inside its server's pod
#       namespace: postgresql
#       deployment: postgresql
#       database: nextcloud     # "*" dumps every database (pg_dumpall)
#     volumes:                  # files of persistent volumes
#       - claim: nextcloud-data # the PersistentVolumeClaim (restore mounts it in a helper pod)
#         deployment: nextcloud # the workload that mounts it (backup reads through it)
#         path: /var/www/html   # where that workload mounts it

set -euo pipefail
# A failure inside $(...) ends the script too, not only the substitution.
shopt -s inherit_errexit

die() {
    echo "$(basename "$0"): $*" >&2
    exit 1
}

note() { echo "$*"; }

[ -n "${OSTRA:-}" ] || die "OSTRA is not set: run this through 'ostra app backup' or 'ostra app restore'"
[ -x "$OSTRA" ] || die "OSTRA ($OSTRA) is not an executable"
[ -n "${OC_HOME:-}" ] || die "OC_HOME is not set: run this through ostra inside a project"
command -v kubectl >/dev/null || die "kubectl not found on PATH"

# The value at a dot path, or the second argument (or nothing) when it is missing.
cfg() {
    if "$OSTRA" --oc-home "$OC_HOME" config get "$1" --check 2>/dev/null; then
        "$OSTRA" --oc-home "$OC_HOME" config get "$1"
    else
        printf '%s' "${2:-}"
    fi
}

# A setting that must be there.
need() {
    local value
    value=$(cfg "$1")
    [ -n "$value" ] || die "$1 is not set: ostra config set $1 <value>"
    printf '%s' "$value"
}

# Only names ostra itself accepts for applications reach a path or a kubectl argument.
check_name() {
    case $1 in
    "" | -* | *[!A-Za-z0-9_-]*) die "invalid application name '$1'" ;;
    esac
}

# The project's applications that are deployed (apps.<name>.enabled is true), by name.
enabled_apps() {
    local dir name
    for dir in "$OC_HOME"/apps/*/; do
        [ -d "$dir" ] || continue
        name=$(basename "$dir")
        [ "$(cfg "apps.$name.enabled" false)" = true ] && printf '%s\n' "$name"
    done
    return 0
}

# The number of volumes an application declares.
volume_count() {
    local i=0
    while "$OSTRA" --oc-home "$OC_HOME" config get "apps.$1.backup.volumes[$i].claim" --check 2>/dev/null; do
        i=$((i + 1))
    done
    printf '%s' "$i"
}

staging_dir() {
    local staging
    staging=$(need cloud.backup.staging)
    mkdir -p "$staging/apps"
    (cd "$staging" && pwd -P)
}

# restic's repository and password travel in its environment only, never on a command line.
restic_env() {
    command -v restic >/dev/null || die "restic not found on PATH"
    RESTIC_REPOSITORY=$(need cloud.backup.root)
    RESTIC_PASSWORD=$("$OSTRA" --oc-home "$OC_HOME" secret get cloud.backupPassword 2>/dev/null) ||
        die "cloud.backupPassword is not set: ostra secret set cloud.backupPassword <password>"
    export RESTIC_REPOSITORY RESTIC_PASSWORD
}

# The applications an invocation names: one, or every enabled one for --all.
apps_of() {
    if [ "$1" = --all ]; then
        enabled_apps
    else
        check_name "$1"
        [ -d "$OC_HOME/apps/$1" ] || die "app '$1' is not in the project (ostra app add $1)"
        printf '%s\n' "$1"
    fi
}
