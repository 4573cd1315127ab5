"""The XPath query sets of bench_xpath.py, in a module that imports nothing,
so that bench/compare.sh counts the instructions of the same queries without
lxml or the extension installed.

QUERIES is the set against lxml: (document shape of generate.py, query),
each answered by Document.xpath, and ELEMENT_QUERY the Element.xpath row:
(shape, query, how many of the document's items it is answered from).
item_queries is the ten-query item set, which bench_xpath.py answers in both
readings.
"""

from __future__ import annotations

QUERIES = [
    ("records", "//item[@id='i5000']"),
    ("records", "//item/name/text()"),
    ("records", "//item[price > 100]"),
    ("records", "//item[count(price) = 1][@stock > 45]"),
    ("records", "//price/.."),
    ("records", "//name/ancestor::*"),
    ("records", "//item[@stock=0]/name | //item[@stock=50]/price"),
    ("records", "//*[contains(., 'garden')]"),
    ("records", "/catalog/item[@category='river']/@id"),
    ("text", "//p[contains(., 'lark spin')]/em"),
    ("nested", "//leaf/ancestor::n3[@d > 150]"),
]
ELEMENT_QUERY = ("records", "price/text()", 10_000)


def item_queries(count: int) -> list[str]:
    """The item set; the id looked up is one that `count` items have."""
    return [
        f"//item[@id='i{min(4242, count - 1)}']",
        "//tag/..",
        "//note/ancestor::*",
        "//item[contains(name, '99')]",
        "//*[@kind='c']/tags/tag[2]",
        "//item/name/text()",
        "//item[@price > 250]",
        "//item[count(tags/tag) = 2]",
        "//name | //note",
        "//item[last()]",
    ]
