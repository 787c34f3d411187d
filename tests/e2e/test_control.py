"""End-to-end: the control connection, driven by ftplib and by a raw socket."""
import unittest

from harness import ServerTestCase

if __name__ == "__main__":
    unittest.main()
