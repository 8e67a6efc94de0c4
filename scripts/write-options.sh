#!/usr/bin/env bash
# Writes an `options` file (432 bytes): one watched connection name in slot 0, the billing day and
# no allowance. Usage: write-options.sh FILE [NAME] [BILLING_DAY]
set -euo pipefail

file="$1"
name="${2:-}"
day="${3:-1}"

if [[ ! "${name}" =~ ^[A-Za-z0-9._:@-]{0,20}$ ]]; then
  echo "write-options: '${name}' is no name of at most 20 plain characters; watching nothing" >&2
  name=""
fi
# Base 10 always: a leading zero ("08", "010") does not make the day octal.
if [[ ! "${day}" =~ ^0*[0-9]{1,9}$ ]] || ((10#${day} < 1 || 10#${day} > 31)); then
  echo "write-options: billing day must be 1 to 31" >&2
  exit 2
fi
day=$((10#${day}))

# A directory in the file's place, or a link to one, is no options file: mv would put the file
# inside it under its temporary name and report success.
if [[ -d "${file}" ]]; then
  echo "write-options: ${file} is a directory (or a link to one): give the path of the options file" >&2
  exit 2
fi

# A private temporary file beside the target (mktemp creates it 0600 under a name no one can
# guess), renamed over the target once whole.
tmp="$(mktemp "${file}.XXXXXX")"
trap 'rm -f "${tmp}"' EXIT
{
  # ConnectionName: ten slots of 21 UTF-16LE units; the name goes into slot 0.
  for ((i = 0; i < ${#name}; i++)); do
    printf '%s\0' "${name:i:1}"
  done
  head -c $((420 - 2 * ${#name})) /dev/zero
  # BillingDay, little-endian 32-bit.
  printf "\\x$(printf %02x "${day}")\\x00\\x00\\x00"
  # MonthlyAllowanceMB 0.0: no allowance.
  head -c 8 /dev/zero
} >"${tmp}"
# -T: the file takes the target's name itself, even if a directory appeared there meanwhile (mv
# then fails rather than moving it inside).
mv -fT "${tmp}" "${file}"
trap - EXIT
