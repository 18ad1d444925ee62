<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>AppUtilsTest</name>
    <message>
        <source>Music</source>
        <translation>Musik</translation>
    </message>
</context>
</TS>
