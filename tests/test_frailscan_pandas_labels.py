"""Labels from a shuffled pandas split are taken by position, not by their index labels."""
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression

from velto.diagnoser import frailscan


@pytest.mark.parametrize("method", ["tree", "histogram"])
def test_region_scores_use_row_positions(rng, method):
    x = rng.uniform(0, 1, size=(300, 2))
    y = x[:, 0] + np.where(x[:, 0] > 0.7, 2.0, 0.0) * rng.standard_normal(300)
    model = LinearRegression().fit(x, y)
    shuffled = pd.Series(y, index=rng.permutation(300) + 1000)
    as_series = frailscan.WeakSpot(model, method=method)
    as_series.fit(x, shuffled, x, shuffled)
    as_array = frailscan.WeakSpot(model, method=method)
    as_array.fit(x, y, x, y)
    got = as_series.diagnose_result(feature_name0="X0")["data"]
    expected = as_array.diagnose_result(feature_name0="X0")["data"]
    assert isinstance(expected, pd.DataFrame)
    pd.testing.assert_frame_equal(got, expected)
