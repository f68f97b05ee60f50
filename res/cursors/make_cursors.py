#!/usr/bin/env python3
"""Draws the five count cursors (a pointing hand with a count badge) as XPM files.

Run once from this folder; the XPM files it writes are committed beside it. The hand is given
as its white inside; every transparent pixel that touches the inside edge-on becomes black,
which gives a one-pixel outline with rounded corners. The hot spot is the fingertip (12, 1).
"""

SIZE = 32

# White inside of the hand: (first column, last column, first row, last row).
HAND = [
    (11, 13, 2, 14),   # index finger, pointing up
    (15, 17, 8, 14),   # middle finger, folded
    (19, 21, 9, 14),   # ring finger, folded
    (23, 24, 10, 14),  # little finger, folded
    (9, 25, 15, 21),   # palm
    (10, 24, 22, 22),
    (11, 23, 23, 23),
    (12, 21, 24, 30),  # wrist
    (5, 6, 12, 13),    # thumb, from its tip down to the palm
    (5, 7, 14, 14),
    (6, 8, 15, 16),
    (7, 8, 17, 17),
]
# Lines drawn black inside the hand: the knuckles' crease and the cuff.
CREASES = [
    (9, 10, 15, 15),   # where the thumb meets the palm
    (12, 21, 26, 26),  # cuff
]

GLYPHS = {
    0: [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    1: ["..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."],
    2: [".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"],
    3: [".###.", "#...#", "....#", "..##.", "....#", "#...#", ".###."],
    4: [".##...##.", "#..#.#..#", "#...#...#", "#..#.#..#", ".##...##."],
}

# The badge: a white square with a black border at the lower right corner.
BADGE_LEFT, BADGE_TOP = 19, 21


def draw(count):
    grid = [[" "] * SIZE for _ in range(SIZE)]
    for left, right, top, bottom in HAND:
        for y in range(top, bottom + 1):
            for x in range(left, right + 1):
                grid[y][x] = "."
    outline = [
        (x, y)
        for y in range(SIZE)
        for x in range(SIZE)
        if grid[y][x] == " "
        and any(
            0 <= x + dx < SIZE and 0 <= y + dy < SIZE and grid[y + dy][x + dx] == "."
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1))
        )
    ]
    for x, y in outline:
        grid[y][x] = "#"
    for left, right, top, bottom in CREASES:
        for y in range(top, bottom + 1):
            for x in range(left, right + 1):
                grid[y][x] = "#"

    for y in range(BADGE_TOP, SIZE):
        for x in range(BADGE_LEFT, SIZE):
            edge = y in (BADGE_TOP, SIZE - 1) or x in (BADGE_LEFT, SIZE - 1)
            grid[y][x] = "#" if edge else "."
    glyph = GLYPHS[count]
    glyph_left = BADGE_LEFT + (SIZE - BADGE_LEFT - len(glyph[0])) // 2
    glyph_top = BADGE_TOP + (SIZE - BADGE_TOP - len(glyph)) // 2
    for row, line in enumerate(glyph):
        for column, pixel in enumerate(line):
            if pixel == "#":
                grid[glyph_top + row][glyph_left + column] = "#"
    return ["".join(row) for row in grid]


def write_xpm(count):
    name = f"count{count}"
    rows = draw(count)
    lines = [
        "/* XPM */",
        f"/* Pelmora's cursor for {'4 or more' if count == 4 else count} "
        "messages; written by make_cursors.py, hot spot (12, 1). */",
        f"static const char* const {name}_xpm[] = {{",
        f'"{SIZE} {SIZE} 3 1",',
        '"  c None",',
        '". c #FFFFFF",',
        '"# c #000000",',
    ]
    lines += [f'"{row}",' for row in rows[:-1]]
    lines += [f'"{rows[-1]}"', "};"]
    with open(f"{name}.xpm", "w", encoding="ascii") as out:
        out.write("\n".join(lines) + "\n")


for index in range(5):
    write_xpm(index)
