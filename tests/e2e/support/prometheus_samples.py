#!/usr/bin/python3
"""Parses a Prometheus text exposition (the file named as the argument) with Prometheus's own
client library and prints every sample as `name{label="value",...} value`, labels sorted, one
a line. A text the parser refuses fails (exit status 1, the parser's error on stderr)."""
import sys

from prometheus_client.parser import text_string_to_metric_families


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()
    for family in text_string_to_metric_families(text):
        for sample in family.samples:
            labels = ",".join(f'{k}="{v}"' for k, v in sorted(sample.labels.items()))
            value = sample.value
            shown = str(int(value)) if value == int(value) else repr(value)
            print(f"{sample.name}{{{labels}}} {shown}")


if __name__ == "__main__":
    main()
