"""The per-file figures the message tables state: message types, fields,
nested enums, per-field default strings and default-instance links. A schema
file that disagrees with them was transcribed wrongly."""

EXPECTED = {
    'korvane/wyreform/descriptor.proto': {
        'messages': 18, 'fields': 67, 'enums': 4, 'default_strings': 19, 'links': 7},
    'upload.proto': {
        'messages': 34, 'fields': 101, 'enums': 10, 'default_strings': 34, 'links': 20},
    'download.proto': {
        'messages': 3, 'fields': 17, 'enums': 2, 'default_strings': 8, 'links': 0},
    'clientanalytics.proto': {
        'messages': 7, 'fields': 30, 'enums': 2, 'default_strings': 19, 'links': 3},
    'locker.proto': {
        'messages': 67, 'enums': 34, 'default_strings': 82, 'links': 19},
    'uits.proto': {
        'messages': 10, 'enums': 8, 'default_strings': 14, 'links': 8},
}

ORDER = ('messages', 'fields', 'enums', 'default_strings', 'links')


def check(name, counts):
    """Returns the list of mismatches (empty when the file agrees)."""
    expected = EXPECTED.get(name, {})
    return ['%s: %d %s, expected %d' % (name, counts[key], key, expected[key])
            for key in ORDER if key in expected and counts[key] != expected[key]]
