#!/bin/sh
exec /usr/local/bin/zevadaz-idero
