#!/bin/bash
# Imports each packaged MyThes thesaurus (Debian's mythes-de, -fr, -es, -it, -pl, -ru, -en-us,
# in /usr/share/mythes) into its DOS code page with QUILLERY_CHARSET set, and prints for each:
# the headwords written and free, the share of headwords that list a synonym, and how many of
# 100 of its non-ASCII headwords (taken from its dump, so in UTF-8) show finds when typed so. Usage: bench/thesauri.sh [QUILLERY-DB]
# (default build/release/quillery-db; install the packages with apt-get first).
set -u
db=$(realpath "${1:-build/release/quillery-db}")
dir=${MYTHES_DIR:-/usr/share/mythes}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8
printf '%-8s %-6s %9s %10s %5s %8s %s\n' language charset entries headwords free synonym "show finds"
# language, data file, code page
while read -r lang file charset; do
  [ -e "$dir/$file" ] || { printf '%-8s (no %s)\n' "$lang" "$dir/$file"; continue; }
  mkdir "$work/$lang"
  summary=$(QUILLERY_CHARSET=$charset "$db" -C "$work/$lang" import-mythes "$dir/$file") || {
    printf '%-8s import failed\n' "$lang"; continue; }
  entries=$(sed -n 's/^read \([0-9]*\) entries.*/\1/p' <<<"$summary")
  free=$(sed -n 's/.*(\([0-9]*\) free).*/\1/p' <<<"$summary")
  QUILLERY_CHARSET=$charset "$db" -C "$work/$lang" dump >"$work/$lang.dump"
  total=$(wc -l <"$work/$lang.dump")
  listing=$(grep -c $'\t' "$work/$lang.dump")
  found=0 asked=0
  while IFS= read -r w; do
    asked=$((asked + 1))
    QUILLERY_CHARSET=$charset "$db" -C "$work/$lang" show -- "$w" >/dev/null 2>&1 && found=$((found + 1))
  done < <(cut -f1 "$work/$lang.dump" | grep -v '\\' | grep -P '[^\x00-\x7F]' |
           awk -v n="$(cut -f1 "$work/$lang.dump" | grep -cP '[^\x00-\x7F]')" \
               'NR % int(n / 100 + 1) == 0' | head -100)
  shows="$found of $asked"
  [ "$asked" -eq 0 ] && shows="(no non-ASCII headword)"
  printf '%-8s %-6s %9s %10s %5s %7.1f%% %s\n' "$lang" "$charset" "$entries" "$total" "$free" \
    "$(bc -l <<<"100 * $listing / $total")" "$shows"
done <<'LIST'
de th_de_DE_v2.dat CP850
fr thes_fr.dat CP850
es th_es_ES_v2.dat CP850
it th_it_IT_v2.dat CP850
pl th_pl_PL_v2.dat CP852
ru th_ru_RU_v2.dat CP866
en th_en_US_v2.dat CP437
LIST
