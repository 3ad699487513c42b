#!/bin/sh
echo "demo: the command-line tool is not built yet"
