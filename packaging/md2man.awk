# Turns the manual's Markdown source into a man page, so the page and the
# README share one text. Knows only what that source uses: a title line
# "# name(N) -- summary", ## and ### headings, paragraphs (two trailing spaces
# break a line), tables (first column the tag), indented examples, `code` and
# *emphasis*. Plain POSIX awk: Debian's mawk runs it.
#   awk -v date="December 2026" -v version=1.2.0 -f md2man.awk page.md > page.N

# Escapes for troff, then the inline marks.
function inline(text,    out, c, i, n, code, em) {
    gsub(/\\/, "\\e", text)
    out = ""
    n = length(text)
    for (i = 1; i <= n; i++) {
        c = substr(text, i, 1)
        if (c == "`") {
            code = !code
            out = out (code ? "\\fB" : "\\fR")
        } else if (c == "*" && !code) {
            em = !em
            out = out (em ? "\\fI" : "\\fR")
        } else if (c == "-" && (code || substr(text, i + 1, 1) == "-")) {
            # Options and code: a minus sign, which stays one when copied.
            out = out "\\-"
        } else {
            out = out c
        }
    }
    if (code || em) out = out "\\fR"
    return out
}

# A line troff would take as a request gets a zero-width start.
function emit(text) {
    if (text ~ /^[.']/) text = "\\&" text
    print text
}

function cells(line, parts,    n, i) {
    sub(/^ *\| */, "", line)
    sub(/ *\| *$/, "", line)
    n = split(line, parts, / *\| */)
    return n
}

function flush_table(    i, j, body) {
    for (i = 1; i <= rows; i++) {
        print ".TP"
        emit(inline(row[i, 1]))
        body = ""
        for (j = 2; j <= ncols; j++) {
            if (row[i, j] == "") continue
            if (j < ncols && head[j] != "") {
                body = body head[j] ": " row[i, j] ". "
            } else {
                body = body row[i, j]
            }
        }
        emit(inline(body))
    }
    rows = 0
    intable = 0
}

BEGIN {
    rows = 0
    intable = 0
    para = 0
    example = 0
}

NR == 1 {
    if (!match($0, /^# [^ (]+\([0-9]\) -- /)) {
        print "md2man.awk: the first line must be '# name(N) -- summary'" > "/dev/stderr"
        exit 1
    }
    title = substr($0, 3)
    name = substr(title, 1, index(title, "(") - 1)
    section = substr(title, index(title, "(") + 1, 1)
    summary = substr(title, index(title, " -- ") + 4)
    upper = toupper(name)
    printf ".TH %s %s \"%s\" \"kr370 %s\" \"User Commands\"\n", upper, section, date, version
    print ".SH NAME"
    emit(inline(name) " \\- " inline(summary))
    next
}

# The end of a table or an example comes with the first line that is neither.
intable && !/^\|/ { flush_table() }
example && !/^    / && !/^$/ { print ".fi"; print ".RE"; example = 0 }

/^## / { print ".SH " toupper(substr($0, 4)); para = 0; next }
/^### / { print ".SS " inline(substr($0, 5)); para = 0; next }

/^\|/ {
    n = cells($0, parts)
    if (!intable) {
        intable = 1
        ncols = n
        for (j = 1; j <= n; j++) head[j] = parts[j]
        next
    }
    if ($0 ~ /^\|[-| ]*$/) next
    rows++
    for (j = 1; j <= ncols; j++) row[rows, j] = (j <= n ? parts[j] : "")
    para = 0
    next
}

/^    / {
    if (!example) {
        print ".PP"
        print ".RS 4"
        print ".nf"
        example = 1
    }
    line = substr($0, 5)
    gsub(/\\/, "\\e", line)
    emit(line)
    para = 0
    next
}

/^$/ { para = 0; next }

{
    if (!para) print ".PP"
    para = 1
    line = $0
    brk = line ~ /  $/
    sub(/ +$/, "", line)
    emit(inline(line))
    if (brk) print ".br"
}

END {
    if (intable) flush_table()
    if (example) { print ".fi"; print ".RE" }
}
