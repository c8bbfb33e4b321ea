"""The texts the live page shows for trip figures, worked out here on their
own so that the browser tests compare the page with them."""

# The page's elements of distance, time moving, average and highest speed.
TRIP_IDS = ("tripDistance", "tripMoving", "tripAverage", "tripHighest")


def trip_texts(trip):
    """[distance, moving, average, highest] as shown, for figures in metres,
    seconds, km/h and km/h (chosen away from halves, where rounding rules
    differ)."""
    distance, moving, average, highest = trip
    if distance < 1000:
        d = "%d m" % round(distance)
    else:
        d = "%.2f km" % (distance / 1000)
    s = int(moving)
    return [d, "%d:%02d:%02d" % (s // 3600, s // 60 % 60, s % 60), "%.1f km/h" % average, "%.1f km/h" % highest]
