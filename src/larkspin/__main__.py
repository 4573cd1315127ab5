"""``python -m larkspin``: the same command line as the ``larkspin`` script."""

from larkspin.cli import main

if __name__ == "__main__":
    raise SystemExit(main())
