# Sourced by the benchmarks: countEvents TEXT FILE prints how many times the
# recorder said TEXT in FILE. A diagnostic that repeats is logged the first
# time and then summed up once a minute as its latest line with
# "(N more times in the last ...)" or "(once more in the last ...)": such a
# line stands for N occurrences.
countEvents() {
  awk -v text="$1" 'index($0, text) {
      if (match($0, /\(once more in the last [^)]*\)$/)) n += 1
      else if (match($0, /\([0-9]+ more times in the last [^)]*\)$/)) {
        s = substr($0, RSTART + 1); n += s + 0
      } else n += 1
    } END { print n + 0 }' "$2"
}
