#!/usr/bin/env python3
# Writes the hand-made seeds of the report fuzz target (report_outputs_fuzz.cpp)
# into the folder given: bytes laid out as its FuzzedDataProvider reads them,
# text from the front and numbers from the back, in the order the target
# consumes them. Change this together with the target's way of reading.
#   fuzz/report_outputs_seeds.py fuzz/corpus/report_outputs
import sys, os
class W:
    def __init__(s): s.front=bytearray(); s.back=[]
    def rng(s, lo, hi, v):
        r=hi-lo; x=v-lo; assert 0<=x<=r
        n=0
        while n<8 and (r>>(8*n))>0: n+=1
        for i in range(n): s.back.append((x>>(8*(n-1-i)))&0xFF)
    def b(s,v): s.back.append(1 if v else 0)
    def u64(s,v): s.rng(0,2**64-1,v)
    def i32(s,v): s.rng(-2**31,2**31-1,v)
    def u16(s,v): s.rng(0,65535,v)
    def text(s,t):
        t=t if isinstance(t,bytes) else t.encode()
        s.front+=t.replace(b'\\',b'\\\\')+b'\\x'  # a backslash and another byte end it
    def data(s): return bytes(s.front)+bytes(reversed(s.back))
def header(w, pids, checked=True, steps=1, detail=True, calc=False):
    m=0
    for p in pids: m|=1<<p
    w.u64(m); w.b(calc); w.rng(-1440,1440,540); w.b(detail); w.rng(0,7,7 if checked else 0); w.rng(1,6,steps)
def ts(w, sec, ms=0):
    w.b(False); w.rng(1990,2100,2026); w.rng(1,12,12); w.rng(1,31,17); w.rng(0,23,8); w.rng(0,59,30); w.rng(0,59,sec); w.rng(0,999,ms); w.u16(4)
def dbl(w, x):  # a number in -200..200
    w.rng(0,3,2); w.u64(min(2**64-1, round((x+200)/400*(2**64-1))))
SPECIAL={'nan':0,'-nan':1,'inf':2,'-inf':3,'max':4,'huge':9}
def special(w, name): w.rng(0,3,1); w.rng(0,17,SPECIAL[name])
def report(w, kind, marked, sec, values):
    w.rng(0,4,kind); w.b(marked); ts(w, sec); w.rng(0,24,len(values))
    for pid, typ, v in values:
        w.rng(0,41,pid)
        if typ=='d': w.rng(0,10,1); dbl(w,v)
        elif typ=='s': w.rng(0,10,1); special(w,v)
        elif typ=='i': w.rng(0,10,0); w.i32(v)
        elif typ=='t': w.rng(0,10,7); w.text(v)
def sentences(w, t): w.rng(0,4,0); w.text(t)
FIX=lambda lat,lon:[(2,'d',lat),(3,'d',lon),(10,'i',1),(15,'i',8),(4,'d',40.5),(6,'d',1.1),(7,'d',123.4)]
GGA='$GPGGA,083000.00,3540.8742,N,13945.9730,E,1,08,0.9,40.5,M,39.4,M,,*6B\r\n'
RMC='$GPRMC,083000.00,A,3540.8742,N,13945.9730,E,1.10,123.4,171226,,,A*5C\r\n'
out=sys.argv[1]; seeds={}
w=W(); header(w,[2,3,4,6,7,10,15],steps=3)
for s in range(3): report(w,2,False,s,FIX(35.68+s*1e-4,139.76))
seeds['synthesised-fixes']=w.data()
w=W(); header(w,[2,3,10,38],steps=2)
report(w,2,False,0,FIX(35.68,139.76)[:3]+[(38,'t',GGA+RMC)]); report(w,2,False,1,FIX(35.68,139.76)[:3]+[(38,'t',GGA.replace('\r\n','\n'))])
seeds['sensor-sentences']=w.data()
w=W(); header(w,[2,3,10,38],steps=5)
sentences(w,GGA+RMC); report(w,2,True,0,FIX(35.68,139.76)[:3]+[(38,'t',GGA)])
sentences(w,'$GPGSV,1,1,00*79\r\r\n\n$GPGSA,A,1,,,,,,,,,,,,,,,*1E'); sentences(w,'\n$GPGGA,083001.00,,,,,0,00,,,M,,M,,*49\n')
report(w,1,True,1,FIX(35.68,139.76)[:3])
seeds['streamed-sentences']=w.data()
w=W(); header(w,[2,3,10],steps=3)
sentences(w,'$GPTXT,01,01,02,ANTENNA OK*35\r\n'); report(w,2,False,0,FIX(35.68,139.76)[:3]); sentences(w,b'\xb5b\x01\x07\x00\r\n')
seeds['streamed-then-synthesised']=w.data()
w=W(); header(w,[2,3,10,15,17,19,20,21,18],steps=3,detail=True)
report(w,1,False,0,FIX(35.68,139.76)[:4]); report(w,3,False,1,FIX(35.68,139.76)[:4]); report(w,3,False,1,FIX(35.69,139.76)[:4])
seeds['on-demand-then-same-time']=w.data()
w=W(); header(w,list(range(2,40)),steps=3)
report(w,2,False,0,[(2,'s','nan'),(3,'s','inf'),(4,'s','-inf'),(6,'s','max'),(13,'s','huge'),(27,'t',b'\xff\xfe\x00\r\xe6\x97'),(38,'t',b'$GP\x00\xff\r')])
report(w,2,True,0,[(2,'d',-90.0),(3,'d',180.0),(10,'i',-1),(15,'i',2**31-1)])
sentences(w,'')
seeds['odd-values']=w.data()
w=W(); header(w,[2,3,38],checked=False,steps=2)
sentences(w,GGA); report(w,2,False,0,FIX(35.68,139.76)[:2]+[(38,'t',RMC)])
seeds['log-unticked']=w.data()
for k,v in seeds.items():
    open(os.path.join(out,k),'wb').write(v); print(k,len(v))
